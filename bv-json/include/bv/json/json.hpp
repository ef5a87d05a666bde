#pragma once
// The JSON layer in one include: read a record from text or from a generic value tree, write it
// compact, pretty or as a tree.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

// A generic value tree of the record: keys print in byte order, 32-bit floats widened.
template <class T>
nlohmann::json to_tree(const T& t) {
  TreeWriter w;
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

// Reads one record from a generic value (command arguments, imported documents); no positions.
template <class T>
Result<T> from_tree(const nlohmann::json& tree) {
  return Codec<T>::read(bv::json::from_tree(tree));
}

}  // namespace bv::json
