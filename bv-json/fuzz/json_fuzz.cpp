// Feeds arbitrary bytes to the JSON readers. Whatever parses must write back to text that reads
// back as the same value, and a record read from it must survive its own writers. Reading what
// can be read of it agrees with the strict reader where that succeeds or nothing can be saved.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bv/json/record.hpp"
#include "bv/json/salvage.hpp"
#include "bv/json/tree.hpp"

namespace {

enum class Mode { Off, Steady, Gusty };

struct Range {
  float low = 0;
  float high = 1;
  bool operator==(const Range&) const = default;
};

struct Constant {
  float level = 0;
  bool operator==(const Constant&) const = default;
};

struct Steps {
  std::vector<std::uint8_t> steps;
  bool operator==(const Steps&) const = default;
};

struct Curve : std::variant<Constant, Steps, bv::json::Unit> {
  using variant::variant;
};

struct Fan {
  std::string name;
  std::uint32_t output = 0;
  float gain = 1;
  std::optional<std::string> label;
  Mode mode = Mode::Steady;
  Range range;
  Curve curve = bv::json::Unit{};
  std::vector<std::int16_t> offsets;
  bool enabled = true;  // defaulted
  bool operator==(const Fan&) const = default;
};

}  // namespace

// The codecs, declared and defined the way every record group does it.
template <>
struct bv::json::Codec<Mode> {
  static Result<Mode> read(const Value& v);
  static void write(Writer& w, const Mode& m);
};
template <>
struct bv::json::Codec<Range> {
  static Result<Range> read(const Value& v);
  static void write(Writer& w, const Range& r);
};
template <>
struct bv::json::Codec<Constant> {
  static Result<Constant> read(const Value& v);
  static void write(Writer& w, const Constant& c);
};
template <>
struct bv::json::Codec<Steps> {
  static Result<Steps> read(const Value& v);
  static void write(Writer& w, const Steps& s);
};
template <>
struct bv::json::Codec<Curve> {
  static Result<Curve> read(const Value& v);
  static void write(Writer& w, const Curve& c);
};
template <>
struct bv::json::Codec<Fan> {
  static Result<Fan> read(const Value& v);
  static void write(Writer& w, const Fan& f);
};

namespace bv::json {
namespace {

constexpr auto kMode = enumeration<Mode>({"off", "steady", "gusty"});
constexpr auto kRange =
    record<Range>("struct Range", field<&Range::low>("low"), field<&Range::high>("high"));
constexpr auto kConstant =
    record<Constant>("struct variant Curve::Constant", field<&Constant::level>("level"));
constexpr auto kSteps = record<Steps>("struct variant Curve::Steps", field<&Steps::steps>("steps"));
constexpr auto kCurve = tagged<Curve>("Curve", "kind", "data",
                                      {{"constant", "Constant"}, {"steps", "Steps"}, {"none", "None"}});
constexpr auto kFan = record<Fan>(
    "struct Fan", field<&Fan::name>("name"), field<&Fan::output>("output"),
    field<&Fan::gain>("gain"), field<&Fan::label>("label"), field<&Fan::mode>("mode"),
    field<&Fan::range>("range"), field<&Fan::curve>("curve"), field<&Fan::offsets>("offsets"),
    defaulted(field<&Fan::enabled>("enabled")));

}  // namespace

Result<Mode> Codec<Mode>::read(const Value& v) { return kMode.read(v); }
void Codec<Mode>::write(Writer& w, const Mode& m) { kMode.write(w, m); }
Result<Range> Codec<Range>::read(const Value& v) { return kRange.read(v); }
void Codec<Range>::write(Writer& w, const Range& r) { kRange.write(w, r); }
Result<Constant> Codec<Constant>::read(const Value& v) { return kConstant.read(v); }
void Codec<Constant>::write(Writer& w, const Constant& c) { kConstant.write(w, c); }
Result<Steps> Codec<Steps>::read(const Value& v) { return kSteps.read(v); }
void Codec<Steps>::write(Writer& w, const Steps& s) { kSteps.write(w, s); }
Result<Curve> Codec<Curve>::read(const Value& v) { return kCurve.read(v); }
void Codec<Curve>::write(Writer& w, const Curve& c) { kCurve.write(w, c); }
Result<Fan> Codec<Fan>::read(const Value& v) { return kFan.read(v); }
void Codec<Fan>::write(Writer& w, const Fan& f) { kFan.write(w, f); }

}  // namespace bv::json

namespace {

// A failed property: abort so libFuzzer keeps the input.
void check(bool ok) {
  if (!ok) std::abort();
}

bool all_finite(const nlohmann::json& tree) {
  if (tree.is_number_float()) return std::isfinite(tree.get<double>());
  if (tree.is_array() || tree.is_object()) {
    for (const auto& item : tree) {
      if (!all_finite(item)) return false;
    }
  }
  return true;
}

bool finite(const Fan& fan) {
  if (!std::isfinite(fan.gain) || !std::isfinite(fan.range.low) || !std::isfinite(fan.range.high)) {
    return false;
  }
  if (const auto* c = std::get_if<Constant>(&fan.curve)) return std::isfinite(c->level);
  return true;
}

void round_trip_tree(const nlohmann::json& tree) {
  for (auto layout : {bv::json::Layout::Compact, bv::json::Layout::Pretty}) {
    std::string text = bv::json::tree_to_text(tree, layout);
    auto again = bv::json::parse_tree(text);
    check(again.has_value());
    // Non-finite numbers (beyond the double range) are written as null, so only finite trees
    // come back the same.
    if (all_finite(tree)) check(*again == tree);
  }
}

template <class T>
void salvage_agrees(const bv::json::Value& value) {
  const auto strict = bv::json::read<T>(value);
  const auto salvaged = bv::json::read_salvaging<T>(value);
  if (strict) {
    check(salvaged.has_value() && salvaged->dropped.empty());
    return;
  }
  if (!salvaged) {
    check(salvaged.error() == strict.error());
    return;
  }
  // Something was dropped, each below the top level and for a reason placed in the text.
  check(!salvaged->dropped.empty() && salvaged->dropped.size() <= bv::json::kMaxSalvagedValues);
  for (const auto& dropped : salvaged->dropped) check(!dropped.path.empty() && dropped.error.position().has_value());
}

void round_trip_record(const Fan& fan) {
  if (!finite(fan)) return;  // an infinity is written as null, which a float member refuses
  auto compact = bv::json::from_text<Fan>(bv::json::to_compact(fan));
  check(compact.has_value() && *compact == fan);
  auto pretty = bv::json::from_text<Fan>(bv::json::to_pretty(fan));
  check(pretty.has_value() && *pretty == fan);
  auto tree = bv::json::from_tree<Fan>(bv::json::to_tree(fan));
  check(tree.has_value() && *tree == fan);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = bv::json::parse(text);
  auto tree = bv::json::parse_tree(text);
  check(value.has_value() == tree.has_value());
  if (!value) {
    check(!value.error().text().empty());
    check(value.error().position().has_value());
    return 0;
  }

  round_trip_tree(*tree);
  check(bv::json::from_tree(*tree).kind() == value->kind());

  auto fan = bv::json::read<Fan>(*value);
  auto from_text = bv::json::from_text<Fan>(text);
  check(fan.has_value() == from_text.has_value());
  if (fan) {
    check(*fan == *from_text);
    round_trip_record(*fan);
  } else {
    check(!fan.error().text().empty());
  }
  // The generic tree has lost repeated keys and positions, so it may accept what the text
  // refused; whatever it accepts must round-trip too.
  auto from_tree = bv::json::from_tree<Fan>(*tree);
  if (from_tree) round_trip_record(*from_tree);
  salvage_agrees<Fan>(*value);
  salvage_agrees<std::vector<Fan>>(*value);
  return 0;
}
