/*
 * Retries a caller's read of a parsed document, each time taking out or replacing the value at the
 * place where the read failed. salvage() keeps the original document for naming places and a
 * working copy that changes; drop_innermost() finds the value by its text span, and rebuild()
 * remakes each container on the way back up. Rebuilt containers keep their spans, since later
 * errors are located by them. path_text(), value_at() and matches() work on paths of the kind
 * salvage() reports.
 */
#include "bv/json/salvage.hpp"

#include <algorithm>
#include <functional>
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

// Both ends count as held. Siblings as parsed cannot both hold a place, since a comma lies between
// them: in `[1,2]` the items span columns 1 to 2 and 3 to 4. A value without a span holds nothing.
bool holds(const Value& v, Position at) {
  const auto span = span_of(v);
  return span && at_or_before(span->begin, at) && at_or_before(at, span->end);
}

bool inside(const Span& inner, const Span& outer) {
  return at_or_before(outer.begin, inner.begin) && at_or_before(inner.end, outer.end);
}

// `from` must have come from text, since its positions are dereferenced unchecked.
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

// What became of the innermost value holding a place.
struct Dropping {
  Span span;
  bool in_array = false;
  bool replaced = false;
};

// Drops the innermost value below `node` whose text holds `at`, or puts in its place what
// `replacement` gives for its span. Nothing when no value below `node` holds it.
std::optional<Dropping> drop_innermost(Value& node, Position at,
                                       const std::function<std::optional<Value>(const Span&)>& replacement) {
  for (std::size_t k = 0; k < children(node); ++k) {
    const Value& found = child_at(node, k);
    if (!holds(found, at)) continue;
    Value child = found;
    // A deeper holder wins, so a container goes whole only when the place is in its own text, such
    // as a key or a bracket.
    if (auto deeper = drop_innermost(child, at, replacement)) {
      rebuild(node, k, std::move(child));
      return deeper;
    }
    // Taken before rebuild(), which frees the block `found` points into.
    const Span span = *span_of(found);
    const bool in_array = node.is_array();
    std::optional<Value> instead = replacement(span);
    const bool replaced = instead.has_value();
    rebuild(node, k, std::move(instead));
    return Dropping{span, in_array, replaced};
  }
  return std::nullopt;
}

// The path in `document` of the value that stands at `span`.
Path path_of(const Value& document, const Span& span) {
  // Walks down from the root by containment, ending at the value with exactly this span, or at the
  // last container around it when no child encloses it.
  Path path;
  const Value* node = &document;
  for (;;) {
    const auto here = span_of(*node);
    if (!here || (here->begin == span.begin && here->end == span.end)) return path;
    std::size_t k = 0;
    while (k < children(*node) && !(span_of(child_at(*node, k)) && inside(span, *span_of(child_at(*node, k))))) ++k;
    if (k == children(*node)) return path;
    Step step{k, std::nullopt};
    if (node->is_object()) step.key = std::string(node->members()[k].first.key);
    path.push_back(std::move(step));
    node = &child_at(*node, k);
  }
}

}  // namespace

// Keys are joined by dots and indexes follow in brackets without one: the steps `a`, `b`, index 2,
// `c` give `a.b[2].c`.
std::string path_text(const Path& path) {
  std::string text;
  for (const Step& step : path) {
    if (!step.key) {
      text += fmt::format("[{}]", step.index);
      continue;
    }
    if (!text.empty()) text += '.';
    text += *step.key;
  }
  return text;
}

// Index and key must both agree, so a path made from one document gives null in another where the
// same key stands at a different index. An empty path gives `node` itself, and the result points
// into it.
const Value* value_at(const Value& node, const Path& path) {
  const Value* here = &node;
  for (const Step& step : path) {
    if (!(here->is_array() || here->is_object()) || step.index >= children(*here)) return nullptr;
    if (here->is_object() != step.key.has_value()) return nullptr;
    if (step.key && here->members()[step.index].first.key != *step.key) return nullptr;
    here = &child_at(*here, step.index);
  }
  return here;
}

bool matches(std::span<const Step> at, std::initializer_list<std::string_view> pattern) {
  if (at.size() != pattern.size()) return false;
  auto step = at.begin();
  for (std::string_view key : pattern) {
    // `[]` fits an array step, `*` fits any member, and other text must equal the key: `a`, `[]`,
    // `*` fits `a[3].b`.
    const bool fits = key == "[]" ? !step->key : key == "*" ? step->key.has_value() : step->key == key;
    if (!fits) return false;
    ++step;
  }
  return true;
}

namespace detail {

Result<std::vector<Dropped>> salvage(const Value& document, std::size_t max_drops, const ReadAttempt& read,
                                     const Fallback& fallback) {
  std::optional<Error> failed = read(document);
  if (!failed) return std::vector<Dropped>{};
  // Every way of giving up returns this first error, as later ones come from a document already
  // altered.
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
    // Without a position there is nothing to look for. Each pass counts against `max_drops`, even
    // when its drop swallows earlier ones; a limit of 0 returns the first error at once.
    if (!at || drops == max_drops) return std::unexpected(first);
    Path where;
    // The path comes from the untouched document, because indexes in `current` shift. With
    // `[1,"x",2,"y"]` read as numbers, dropping "x" moves "y" to index 2, yet it is still reported
    // as `[3]`.
    const auto dropping = drop_innermost(current, *at, [&](const Span& span) -> std::optional<Value> {
      where = path_of(document, span);
      if (!fallback) return std::nullopt;
      return fallback(where, document);
    });
    if (!dropping) return std::unexpected(first);
    // A value that held values dropped before it stands for them, with the first reason found.
    Error reason = *failed;
    const auto held =
        std::find_if(found.begin(), found.end(), [&](const Found& f) { return inside(f.span, dropping->span); });
    if (held != found.end()) reason = held->dropped.error;
    std::erase_if(found, [&](const Found& f) { return inside(f.span, dropping->span); });
    const Fate fate = dropping->replaced ? Fate::FellBack : dropping->in_array ? Fate::LeftOut : Fate::Default;
    std::string text = path_text(where);
    found.push_back({Dropped{std::move(where), std::move(text), std::move(reason), fate}, dropping->span});
    failed = read(current);
  }
  std::vector<Dropped> dropped;
  dropped.reserve(found.size());
  for (Found& f : found) dropped.push_back(std::move(f.dropped));
  return dropped;
}

}  // namespace detail
}  // namespace bv::json
