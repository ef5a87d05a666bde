#pragma once
// The JSON layer in one include: read a record from text or from a parsed value, write it compact
// or pretty. A record's codec comes from its group's `*_json.hpp` (see codec.hpp); the generic
// value tree is in tree.hpp.

#include <string>
#include <string_view>

#include "bv/json/codec.hpp"
#include "bv/json/error.hpp"
#include "bv/json/value.hpp"
#include "bv/json/writer.hpp"

namespace bv::json {

template <class T>
std::string to_compact(const T& t) {
  TextWriter w(Layout::Compact);
  Codec<T>::write(w, t);
  return w.take();
}

template <class T>
std::string to_pretty(const T& t) {
  TextWriter w(Layout::Pretty);
  Codec<T>::write(w, t);
  return w.take();
}

template <class T>
Result<T> read(const Value& v) {
  return Codec<T>::read(v);
}

// Reads one record from a whole JSON text; messages carry " at line L column C".
template <class T>
Result<T> from_text(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  return Codec<T>::read(*v);
}

}  // namespace bv::json
