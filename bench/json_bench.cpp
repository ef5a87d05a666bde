// Reading and writing a settings-sized record through the JSON layer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bv/json/record.hpp"
#include "bv/json/tree.hpp"

namespace {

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

}  // namespace
