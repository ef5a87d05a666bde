#pragma once
// The generic JSON value tree (nlohmann::json) for the few documents read or written as generic
// values first: the profile export and import, the game's plug-in variables file, command
// arguments. The only header of the JSON layer that includes the generic library; record
// headers and the wind and link paths never include it.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bv/json/json.hpp"

namespace bv::json {

// Builds a generic value; 32-bit floats are widened to 64 bits, values that are not finite
// become null.
class TreeWriter final : public Writer {
 public:
  void null() override;
  void boolean(bool b) override;
  void unsigned_integer(std::uint64_t n) override;
  void signed_integer(std::int64_t n) override;
  void float32(float f) override;
  void float64(double d) override;
  void string(std::string_view s) override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;

  nlohmann::json take();

 private:
  void put(nlohmann::json v);
  nlohmann::json root_;
  std::vector<nlohmann::json*> stack_;
  std::string pending_key_;
  bool have_root_ = false;
};

// Writes a generic value tree (objects in ascending byte order of their keys) with the same
// number and string forms as the record writers.
void write_tree(Writer& out, const nlohmann::json& tree);
std::string tree_to_text(const nlohmann::json& tree, Layout layout);

// The node of a generic value tree (no positions; the tree already holds each key once).
Value from_tree(const nlohmann::json& tree);
// And back: the generic value of a node, the last of repeated keys winning.
nlohmann::json to_tree(const Value& value);

// Parses text into a generic value tree (repeated keys: the last wins), for the documents that
// are read as generic values first.
Result<nlohmann::json> parse_tree(std::string_view text);

// A generic value tree of the record: keys print in byte order, 32-bit floats widened.
template <class T>
nlohmann::json to_tree(const T& t) {
  TreeWriter w;
  Codec<T>::write(w, t);
  return w.take();
}

// Reads one record from a generic value (command arguments, imported documents); no positions.
template <class T>
Result<T> from_tree(const nlohmann::json& tree) {
  return Codec<T>::read(bv::json::from_tree(tree));
}

}  // namespace bv::json
