/*
 * Converts between this library's JSON forms and nlohmann::json. TreeWriter builds such a tree
 * from writer calls, keeping pointers to the open containers on a stack, while write_tree() walks
 * a tree and makes those calls on a Writer; from_tree() and to_tree() convert to and from Value by
 * recursion. Opening and closing calls must pair up, and a member's key must be given before its
 * value. Positions in the source text do not survive in a tree.
 */
#include "bv/json/tree.hpp"

#include <cmath>

namespace bv::json {

// With no container open the value becomes the root, replacing an earlier one. In an object it
// goes under the last key given, so a repeated key keeps its last value.
void TreeWriter::put(nlohmann::json v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    have_root_ = true;
    return;
  }
  nlohmann::json& top = *stack_.back();
  if (top.is_object()) {
    top[pending_key_] = std::move(v);
  } else {
    top.push_back(std::move(v));
  }
}

void TreeWriter::null() { put(nullptr); }
void TreeWriter::boolean(bool b) { put(b); }
void TreeWriter::unsigned_integer(std::uint64_t n) { put(n); }
void TreeWriter::signed_integer(std::int64_t n) { put(n); }
void TreeWriter::float32(float f) {
  if (std::isfinite(f)) {
    put(static_cast<double>(f));
  } else {
    put(nullptr);
  }
}
void TreeWriter::float64(double d) {
  if (std::isfinite(d)) {
    put(d);
  } else {
    put(nullptr);
  }
}
void TreeWriter::string(std::string_view s) { put(std::string(s)); }

void TreeWriter::begin_object() {
  std::string key = pending_key_;
  put(nlohmann::json::object());
  if (stack_.empty()) {
    stack_.push_back(&root_);
  } else {
    nlohmann::json& top = *stack_.back();
    // Points at the container just stored. The pointer stays good because a parent gains no
    // further values until its child has been closed and popped.
    stack_.push_back(top.is_object() ? &top[key] : &top.back());
  }
}

void TreeWriter::key(std::string_view k) { pending_key_ = std::string(k); }
void TreeWriter::end_object() { stack_.pop_back(); }

void TreeWriter::begin_array() {
  std::string key = pending_key_;
  put(nlohmann::json::array());
  if (stack_.empty()) {
    stack_.push_back(&root_);
  } else {
    nlohmann::json& top = *stack_.back();
    stack_.push_back(top.is_object() ? &top[key] : &top.back());
  }
}

void TreeWriter::end_array() { stack_.pop_back(); }

// Leaves the writer with no open containers, so the next value put becomes a new root.
nlohmann::json TreeWriter::take() {
  have_root_ = false;
  stack_.clear();
  return std::move(root_);
}

// ---------------------------------------------------------------------------------------------

void write_tree(Writer& out, const nlohmann::json& tree) {
  using nlohmann::json;
  switch (tree.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
    case json::value_t::binary: out.null(); return;
    case json::value_t::boolean: out.boolean(tree.get<bool>()); return;
    case json::value_t::number_unsigned: out.unsigned_integer(tree.get<std::uint64_t>()); return;
    case json::value_t::number_integer: out.signed_integer(tree.get<std::int64_t>()); return;
    case json::value_t::number_float: out.float64(tree.get<double>()); return;
    case json::value_t::string: out.string(tree.get_ref<const std::string&>()); return;
    case json::value_t::array:
      out.begin_array();
      for (const auto& item : tree) write_tree(out, item);
      out.end_array();
      return;
    case json::value_t::object:
      out.begin_object();
      // nlohmann::json keeps object keys sorted by default, so members come out in key order, not
      // in the order they were added.
      for (const auto& [key, item] : tree.items()) {
        out.key(key);
        write_tree(out, item);
      }
      out.end_object();
      return;
  }
}

std::string tree_to_text(const nlohmann::json& tree, Layout layout) {
  TextWriter w(layout);
  write_tree(w, tree);
  return w.take();
}

Value from_tree(const nlohmann::json& tree) {
  using nlohmann::json;
  switch (tree.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
    case json::value_t::binary: return Value::null();
    case json::value_t::boolean: return Value::boolean(tree.get<bool>());
    case json::value_t::number_unsigned: return Value::number(Number{tree.get<std::uint64_t>()});
    case json::value_t::number_integer: {
      auto n = tree.get<std::int64_t>();
      // Non-negative numbers are held as unsigned, as the parser does, so 5 has one form whichever
      // integer type the tree used.
      if (n >= 0) return Value::number(Number{static_cast<std::uint64_t>(n)});
      return Value::number(Number{n});
    }
    case json::value_t::number_float: return Value::number(Number{tree.get<double>()});
    case json::value_t::string: return Value::string(tree.get<std::string>());
    case json::value_t::array: {
      std::vector<Value> items;
      items.reserve(tree.size());
      for (const auto& item : tree) items.push_back(from_tree(item));
      return Value::array(std::move(items));
    }
    case json::value_t::object: {
      std::vector<std::pair<Member, Value>> members;
      members.reserve(tree.size());
      for (const auto& [key, item] : tree.items()) {
        // The key is only a view into the tree here; Value::object() copies its bytes. There is no
        // text, hence no key position.
        members.emplace_back(Member{key, std::nullopt}, from_tree(item));
      }
      return Value::object(std::move(members));
    }
  }
  return Value::null();
}

nlohmann::json to_tree(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return value.as_bool();
    case Kind::Number: {
      const auto& n = value.as_number().value;
      if (auto u = std::get_if<std::uint64_t>(&n)) return *u;
      if (auto i = std::get_if<std::int64_t>(&n)) return *i;
      return std::get<double>(n);
    }
    case Kind::String: return std::string(value.as_string());
    case Kind::Array: {
      auto out = nlohmann::json::array();
      for (const auto& item : value.items()) out.push_back(to_tree(item));
      return out;
    }
    case Kind::Object: {
      auto out = nlohmann::json::object();
      // A key that occurs twice keeps the later value.
      for (const auto& [member, item] : value.members()) out[std::string(member.key)] = to_tree(item);
      return out;
    }
  }
  return nullptr;
}

// Uses this library's parser, so errors, positions and the depth limit are those of parse().
Result<nlohmann::json> parse_tree(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  return to_tree(*v);
}

}  // namespace bv::json
