#pragma once
// Reading a document that holds a few values its record cannot take (text where a number
// belongs, a number beyond its type's range, an unknown name): each value the reader refuses is
// dropped from the document, as if it had not been written, and the rest is read again. A
// dropped member then takes its default, or is absent, as a missing one does; where the record
// requires it, the object holding it is dropped in turn, and so on outwards. The document is
// refused only when a fault reaches its top level (or there are too many).
//
// The caller may know better than dropping: given where a refused value stands, a fallback
// gives the value to read in its place (what a new element of its kind would hold), so that a
// required member costs that member alone and not the element around it.
//
// The reader's errors carry the place in the text where it stopped, and every value read from
// text knows where it stands, so the value at fault is the innermost one whose text holds that
// place. A document that was not read from text has no places and is never salvaged.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bv/json/codec.hpp"
#include "bv/json/error.hpp"
#include "bv/json/value.hpp"

namespace bv::json {

// One step from a node to one of its values: an array position, or an object member (its key and
// its position among the members).
struct Step {
  std::size_t index = 0;
  std::optional<std::string> key;  // object members only

  friend bool operator==(const Step&, const Step&) = default;
};
using Path = std::vector<Step>;

// The keys from the top joined by "." and array positions as "[i]" ("app.uiRateHz",
// "profiles.profiles[2]").
std::string path_text(const Path& path);
// The value at `path` below `node`, or null where the path leads nowhere.
const Value* value_at(const Value& node, const Path& path);
// Whether `at` runs through `pattern` and ends there: "[]" stands for any array position, "*" for
// any key, anything else for that key.
bool matches(std::span<const Step> at, std::initializer_list<std::string_view> pattern);

// What became of a value that could not be read.
enum class Fate : std::uint8_t {
  Default,   // a member left out: it takes its default, or is absent
  FellBack,  // replaced by the caller's fallback
  LeftOut,   // an array element left out of its list
};

struct Dropped {
  // Where the value stood in the document as it was written.
  Path at;
  std::string path;  // path_text(at)
  // Why: the reader's first refusal inside it, with its place in the text.
  Error error;
  Fate fate = Fate::Default;
};

template <class T>
struct Salvaged {
  T value;
  std::vector<Dropped> dropped;  // in document order of discovery; empty when it read as it was
};

inline constexpr std::size_t kMaxSalvagedValues = 32;

// Given where a value that cannot be read stands in the document as it was written (and that
// document), the value to read in its place, or nothing to drop it. The value must stand in no
// text (from_tree gives such values).
using Fallback = std::function<std::optional<Value>(const Path& at, const Value& document)>;

namespace detail {
// Reads the document; the reader's error, or nothing once it has read (and kept) the value.
using ReadAttempt = std::function<std::optional<Error>(const Value&)>;
Result<std::vector<Dropped>> salvage(const Value& document, std::size_t max_drops, const ReadAttempt& read,
                                     const Fallback& fallback = nullptr);
}  // namespace detail

// The record read from `document`, with every value that had to be dropped or replaced for it.
// On failure the reader's error for the document as it was.
template <class T>
Result<Salvaged<T>> read_salvaging(const Value& document, const Fallback& fallback = nullptr,
                                   std::size_t max_drops = kMaxSalvagedValues) {
  std::optional<T> value;
  auto dropped = detail::salvage(
      document, max_drops,
      [&value](const Value& v) -> std::optional<Error> {
        auto read = Codec<T>::read(v);
        if (!read) return std::move(read.error());
        value = std::move(*read);
        return std::nullopt;
      },
      fallback);
  if (!dropped) return std::unexpected(std::move(dropped.error()));
  return Salvaged<T>{std::move(*value), std::move(*dropped)};
}

}  // namespace bv::json
