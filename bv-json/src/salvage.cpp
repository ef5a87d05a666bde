#include "bv/json/salvage.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace bv::json {
namespace {

struct Span {
  Position begin;
  Position end;
};

bool at_or_before(Position a, Position b) { return a.line < b.line || (a.line == b.line && a.column <= b.column); }

std::optional<Span> span_of(const Value& v) {
  if (!v.from_text()) return std::nullopt;
  return Span{*v.begin(), *v.end()};
}

bool holds(const Value& v, Position at) {
  const auto span = span_of(v);
  return span && at_or_before(span->begin, at) && at_or_before(at, span->end);
}

bool inside(const Span& inner, const Span& outer) {
  return at_or_before(outer.begin, inner.begin) && at_or_before(inner.end, outer.end);
}

Value with_span_of(Value rebuilt, const Value& from) {
  rebuilt.set_span(*from.begin(), *from.end());
  return rebuilt;
}

// Replaces the child at `index` of `node` (an array or object) by `child`, or removes it when
// `child` is empty.
void rebuild(Value& node, std::size_t index, std::optional<Value> child) {
  if (node.is_array()) {
    std::vector<Value> items;
    const auto old = node.items();
    for (std::size_t k = 0; k < old.size(); ++k) {
      if (k != index) {
        items.push_back(old[k]);
      } else if (child) {
        items.push_back(std::move(*child));
      }
    }
    node = with_span_of(Value::array(std::move(items)), node);
    return;
  }
  std::vector<std::pair<Member, Value>> members;
  const auto old = node.members();
  for (std::size_t k = 0; k < old.size(); ++k) {
    if (k != index) {
      members.emplace_back(old[k].first, old[k].second);
    } else if (child) {
      members.emplace_back(old[k].first, std::move(*child));
    }
  }
  // The keys are copied into the new object before the old one goes.
  Value rebuilt = with_span_of(Value::object(std::move(members)), node);
  node = std::move(rebuilt);
}

// The value of `node` at `index`, array item or object member.
const Value& child_at(const Value& node, std::size_t index) {
  return node.is_array() ? node.items()[index] : node.members()[index].second;
}

std::size_t children(const Value& node) { return node.is_array() ? node.items().size() : node.members().size(); }

// Drops the innermost value below `node` whose text holds `at`; its span, or nothing when no
// value below `node` holds it.
std::optional<Span> drop_innermost(Value& node, Position at) {
  for (std::size_t k = 0; k < children(node); ++k) {
    const Value& found = child_at(node, k);
    if (!holds(found, at)) continue;
    Value child = found;
    if (auto deeper = drop_innermost(child, at)) {
      rebuild(node, k, std::move(child));
      return deeper;
    }
    const Span dropped = *span_of(found);
    rebuild(node, k, std::nullopt);
    return dropped;
  }
  return std::nullopt;
}

// The path in `document` of the value that stands at `span`.
std::string path_of(const Value& document, const Span& span) {
  std::string path;
  const Value* node = &document;
  for (;;) {
    const auto here = span_of(*node);
    if (!here || (here->begin == span.begin && here->end == span.end)) return path;
    std::size_t k = 0;
    while (k < children(*node) && !(span_of(child_at(*node, k)) && inside(span, *span_of(child_at(*node, k))))) ++k;
    if (k == children(*node)) return path;
    if (node->is_array()) {
      path += fmt::format("[{}]", k);
    } else {
      if (!path.empty()) path += '.';
      path += node->members()[k].first.key;
    }
    node = &child_at(*node, k);
  }
}

}  // namespace

namespace detail {

Result<std::vector<Dropped>> salvage(const Value& document, std::size_t max_drops, const ReadAttempt& read) {
  std::optional<Error> failed = read(document);
  if (!failed) return std::vector<Dropped>{};
  const Error first = *failed;
  if (!document.from_text()) return std::unexpected(first);

  struct Found {
    Dropped dropped;
    Span span;
  };
  std::vector<Found> found;
  Value current = document;
  for (std::size_t drops = 0; failed; ++drops) {
    const auto at = failed->position();
    if (!at || drops == max_drops) return std::unexpected(first);
    const auto span = drop_innermost(current, *at);
    if (!span) return std::unexpected(first);
    // A value that held values dropped before it stands for them, with the first reason found.
    Error reason = *failed;
    const auto held = std::find_if(found.begin(), found.end(), [&](const Found& f) { return inside(f.span, *span); });
    if (held != found.end()) reason = held->dropped.error;
    std::erase_if(found, [&](const Found& f) { return inside(f.span, *span); });
    found.push_back({Dropped{path_of(document, *span), std::move(reason)}, *span});
    failed = read(current);
  }
  std::vector<Dropped> dropped;
  dropped.reserve(found.size());
  for (Found& f : found) dropped.push_back(std::move(f.dropped));
  return dropped;
}

}  // namespace detail
}  // namespace bv::json
