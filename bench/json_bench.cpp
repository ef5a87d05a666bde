// Reading and writing a settings-sized record through the JSON layer, and the time and peak heap
// use of reading the largest settings file the application accepts (4 MiB): a realistic one
// with many profiles, and pathological texts of tiny nodes.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bv/core/presets.hpp"
#include "bv/core/wind_overrides.hpp"
#include "bv/daemon/persisted_state_json.hpp"
#include "bv/json/record.hpp"
#include "bv/json/tree.hpp"
#include "heap_meter.hpp"

namespace {

// kSource lists the JSON names by position and sample_profile casts 0 to 2 to this type, so a
// moved or added enumerator has to be matched in both places.
enum class Source { Speed, Steering, Blended };

struct Channel {
  std::string name;
  std::uint32_t output = 0;
  float min_level = 0;
  float max_level = 100;
  Source source = Source::Speed;
  std::optional<std::string> label;
  std::vector<float> curve;
  bool enabled = true;  // defaulted
};

struct Profile {
  std::string id;
  std::uint32_t rate_hz = 100;
  float gain = 1;
  std::vector<Channel> channels;
};

}  // namespace

// The three specializations are declared before the tables below, because C++ wants an explicit
// specialization declared before any use that would instantiate the general template. Their bodies
// follow the tables, which they call.
template <>
struct bv::json::Codec<Source> {
  static Result<Source> read(const Value& v);
  static void write(Writer& w, const Source& s);
};
template <>
struct bv::json::Codec<Channel> {
  static Result<Channel> read(const Value& v);
  static void write(Writer& w, const Channel& c);
};
template <>
struct bv::json::Codec<Profile> {
  static Result<Profile> read(const Value& v);
  static void write(Writer& w, const Profile& p);
};

namespace bv::json {
namespace {

constexpr auto kSource = enumeration<Source>({"speed", "steering", "blended"});
// Binds each member to its JSON key, which need not match the member's name: min_level is stored
// as minLevel. Reading and writing both go through this one table, so a changed key affects both
// directions.
constexpr auto kChannel = record<Channel>(
    "struct Channel", field<&Channel::name>("name"), field<&Channel::output>("output"),
    field<&Channel::min_level>("minLevel"), field<&Channel::max_level>("maxLevel"),
    field<&Channel::source>("source"), field<&Channel::label>("label"),
    field<&Channel::curve>("curve"), defaulted(field<&Channel::enabled>("enabled")));
constexpr auto kProfile = record<Profile>(
    "struct Profile", field<&Profile::id>("id"), field<&Profile::rate_hz>("rateHz"),
    field<&Profile::gain>("gain"), field<&Profile::channels>("channels"));

}  // namespace

Result<Source> Codec<Source>::read(const Value& v) { return kSource.read(v); }
void Codec<Source>::write(Writer& w, const Source& s) { kSource.write(w, s); }
Result<Channel> Codec<Channel>::read(const Value& v) { return kChannel.read(v); }
void Codec<Channel>::write(Writer& w, const Channel& c) { kChannel.write(w, c); }
Result<Profile> Codec<Profile>::read(const Value& v) { return kProfile.read(v); }
void Codec<Profile>::write(Writer& w, const Profile& p) { kProfile.write(w, p); }

}  // namespace bv::json

namespace {

// Builds the same six channels on each call, so the small benchmarks work on equal data. The index
// picks the variety: each source appears twice, and channels 0, 2 and 4 carry a label while the
// others have none, which exercises both states of the optional.
Profile sample_profile() {
  Profile p{"default", 250, 0.85f, {}};
  for (std::uint32_t i = 0; i < 6; ++i) {
    p.channels.push_back(Channel{"fan " + std::to_string(i + 1), i, 5.5f, 92.25f,
                                 static_cast<Source>(i % 3),
                                 i % 2 == 0 ? std::optional<std::string>("left") : std::nullopt,
                                 {0.0f, 0.1f, 0.35f, 0.6f, 0.8f, 1.0f}, true});
  }
  return p;
}

void BM_JsonWriteCompact(benchmark::State& state) {
  Profile p = sample_profile();
  for (auto _ : state) {
    // The string is created anew in each pass, so its allocation is part of the measured time.
    std::string text = bv::json::to_compact(p);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_JsonWriteCompact);

void BM_JsonWritePretty(benchmark::State& state) {
  Profile p = sample_profile();
  for (auto _ : state) {
    std::string text = bv::json::to_pretty(p);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_JsonWritePretty);

void BM_JsonReadText(benchmark::State& state) {
  std::string text = bv::json::to_compact(sample_profile());
  state.SetBytesProcessed(0);
  for (auto _ : state) {
    auto p = bv::json::from_text<Profile>(text);
    if (!p) {
      state.SkipWithError(p.error().text().c_str());
      // SkipWithError only marks the run as failed; the loop has to be left by hand.
      break;
    }
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonReadText);

void BM_JsonWriteTree(benchmark::State& state) {
  Profile p = sample_profile();
  for (auto _ : state) {
    auto tree = bv::json::to_tree(p);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_JsonWriteTree);

// ---------------------------------------------------------------------------------------------
// The largest settings file: parse and read, time and peak heap.

constexpr std::size_t kSettingsBound = 4 * 1024 * 1024;

// Derives a profile from n alone, so the generated file is the same in every run. With n = 41 the
// id ends in 000000000041 and the scope is car_1 and track_16. The modulo by all.size() needs at
// least one preset.
bv::core::Profile full_profile(std::size_t n) {
  using namespace bv::core;
  const auto all = presets::all();
  bv::core::Profile p;
  // The id takes 36 characters and a terminator: 24 fixed ones and n padded to 12 digits.
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", n);
  p.id = id;
  p.name = "Profile " + std::to_string(n);
  p.scope = TrackScope{"acc", "car_" + std::to_string(n % 40), "track_" + std::to_string(n % 25)};
  p.overrides = WindOverrides::full(all[n % all.size()].settings);
  p.basedOn = all[n % all.size()].name;
  p.createdAtMs = 1'700'000'000'000 + n;
  p.updatedAtMs = p.createdAtMs + 1000;
  return p;
}

// A saved settings file (pretty, as written) of profiles that each override every setting, as
// large as fits in 4 MiB.
const std::string& large_settings_text() {
  // Built on the first call and kept, because the library may run a benchmark function several
  // times while it settles the iteration count. Callers fetch the text before their timed loop.
  static const std::string text = [] {
    bv::daemon::PersistedState state;
    const std::size_t base = bv::json::to_pretty(state).size();
    state.profiles.profiles.push_back(full_profile(1));
    // The growth caused by the first profile serves as the estimate for the rest, which avoids
    // serializing the whole state after every addition.
    const std::size_t per_profile = bv::json::to_pretty(state).size() - base;
    while (true) {
      state.profiles.profiles.push_back(full_profile(state.profiles.profiles.size()));
      // Stops when one more profile would pass the bound by estimate. If base were 304 and a
      // profile 2,000 bytes, the loop would end at 2,097 profiles, exactly 4,194,304 bytes.
      if (base + (state.profiles.profiles.size() + 1) * per_profile > kSettingsBound) break;
    }
    std::string out = bv::json::to_pretty(state);
    // Profiles differ in length, as names and numbers gain digits, so the estimate can fall short.
    // Dropping profiles from the end until the real text fits makes the bound hold.
    while (out.size() > kSettingsBound) {
      state.profiles.profiles.pop_back();
      out = bv::json::to_pretty(state);
    }
    return out;
  }();
  return text;
}

// `open`, then `item` separated by commas as often as fits in 4 MiB, then `close`.
std::string repeated(std::string_view open, std::string_view item, std::string_view close) {
  std::string out(open);
  // There is one comma fewer than there are items, hence the + 1 in the dividend. For "[]" inside
  // "[" and "]" this gives 4,194,303 / 3 = 1,398,101 items, and the text fills the 4,194,304 bytes
  // exactly.
  const std::size_t count = (kSettingsBound - open.size() - close.size() + 1) / (item.size() + 1);
  out.reserve(kSettingsBound);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += item;
  }
  out += close;
  return out;
}

const std::string& flat_arrays_text() {
  static const std::string text = repeated("[", "[]", "]");
  return text;
}

// Each item is 18 characters, so 220,752 of them fit. All repeat the key "a" in the outer object,
// and each holds further objects nested inside it.
const std::string& nested_objects_text() {
  static const std::string text = repeated("{", R"("a":{"a":{"a":{}}})", "}");
  return text;
}

// Reads the settings file's record from `text` (the pathological texts are refused once
// parsed), reporting the peak heap use of one read and its ratio to the text's size.
void read_settings(benchmark::State& state, const std::string& text, bool must_read) {
  std::size_t peak = 0;
  for (auto _ : state) {
    // Constructed inside the loop, after the text exists, so each pass starts from a fresh mark
    // and the input itself is not counted. What the parser allocates and frees again during the
    // read still shows in the peak.
    bv::bench::HeapPeak meter;
    auto read = bv::json::from_text<bv::daemon::PersistedState>(text);
    if (must_read && !read) {
      state.SkipWithError(read.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(read);
    // Keeps the largest peak of all passes, taken while the result is still alive.
    peak = std::max(peak, meter.bytes());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.counters["peak_per_input_byte"] = static_cast<double>(peak) / static_cast<double>(text.size());
}

void BM_SettingsFileRead4MiB_Profiles(benchmark::State& state) {
  const std::string& text = large_settings_text();
  read_settings(state, text, true);
  // A further read after the timed loop, done only to report how many profiles the text holds.
  if (auto read = bv::json::from_text<bv::daemon::PersistedState>(text)) {
    state.counters["profiles"] = static_cast<double>(read->profiles.profiles.size());
  }
}
BENCHMARK(BM_SettingsFileRead4MiB_Profiles)->Unit(benchmark::kMillisecond);

void BM_SettingsFileRead4MiB_FlatArrays(benchmark::State& state) {
  read_settings(state, flat_arrays_text(), false);
}
BENCHMARK(BM_SettingsFileRead4MiB_FlatArrays)->Unit(benchmark::kMillisecond);

void BM_SettingsFileRead4MiB_NestedObjects(benchmark::State& state) {
  read_settings(state, nested_objects_text(), false);
}
BENCHMARK(BM_SettingsFileRead4MiB_NestedObjects)->Unit(benchmark::kMillisecond);

}  // namespace
