#pragma once
// Reading a document that holds a few values its record cannot take (text where a number
// belongs, a number beyond its type's range, an unknown name): each value the reader refuses is
// dropped from the document, as if it had not been written, and the rest is read again. A
// dropped member then takes its default, or is absent, as a missing one does; where the record
// requires it, the object holding it is dropped in turn, and so on outwards. The document is
// refused only when a fault reaches its top level (or there are too many).
//
// The reader's errors carry the place in the text where it stopped, and every value read from
// text knows where it stands, so the value at fault is the innermost one whose text holds that
// place. A document that was not read from text has no places and is never salvaged.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bv/json/codec.hpp"
#include "bv/json/error.hpp"
#include "bv/json/value.hpp"

namespace bv::json {

struct Dropped {
  // Where the dropped value stood in the document: the keys from the top joined by "." and
  // array positions as "[i]" ("app.uiRateHz", "profiles.profiles[2]").
  std::string path;
  // Why: the reader's first refusal inside it, with its place in the text.
  Error error;
};

template <class T>
struct Salvaged {
  T value;
  std::vector<Dropped> dropped;  // in document order of discovery; empty when it read as it was
};

inline constexpr std::size_t kMaxSalvagedValues = 32;

namespace detail {
// Reads the document; the reader's error, or nothing once it has read (and kept) the value.
using ReadAttempt = std::function<std::optional<Error>(const Value&)>;
Result<std::vector<Dropped>> salvage(const Value& document, std::size_t max_drops, const ReadAttempt& read);
}  // namespace detail

// The record read from `document`, with every value that had to be dropped for it. On failure the
// reader's error for the document as it was.
template <class T>
Result<Salvaged<T>> read_salvaging(const Value& document, std::size_t max_drops = kMaxSalvagedValues) {
  std::optional<T> value;
  auto dropped = detail::salvage(document, max_drops, [&value](const Value& v) -> std::optional<Error> {
    auto read = Codec<T>::read(v);
    if (!read) return std::move(read.error());
    value = std::move(*read);
    return std::nullopt;
  });
  if (!dropped) return std::unexpected(std::move(dropped.error()));
  return Salvaged<T>{std::move(*value), std::move(*dropped)};
}

}  // namespace bv::json
