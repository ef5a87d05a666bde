/*
 * Reads and writes records and tagged unions from tables that describe them, with the target
 * passed as an untyped pointer. A record is read from an object by key or from an array by
 * position, and the member's own read function fills its field. A tagged union first resolves its
 * tag to an index, which then selects the alternative that reads the content. The first error ends
 * a read, and fields filled before it stay changed, so a failed target must not be used as a whole
 * record.
 */
#include "bv/json/record.hpp"

#include <optional>

#include <fmt/format.h>

namespace bv::json {
namespace {

// "struct Sample with 8 elements"
std::string with_elements(std::string_view expecting, std::size_t count) {
  return fmt::format("{} with {} element{}", expecting, count, count == 1 ? "" : "s");
}

Result<void> read_members(const Value& v, const RecordSpec& spec, void* record) {
  const auto members = spec.members;
  // Bit i is set once member i has been met: after members 0 and 2 it is 5. It serves both the
  // duplicate check and the search for missing members below.
  std::uint64_t seen = 0;
  for (const auto& [member, value] : v.members()) {
    // A key that matches no member leaves this loop without effect, so unknown keys are ignored.
    for (std::size_t i = 0; i < members.size(); ++i) {
      const MemberSpec& m = members[i];
      if (member.key != m.key) continue;
      const std::uint64_t bit = std::uint64_t{1} << i;
      if ((seen & bit) != 0) return std::unexpected(duplicate_field(m.key, member.key_end));
      seen |= bit;
      if (auto r = m.read(value, record); !r) return r;
      break;
    }
  }
  // Missing members are handled in table order, so the first required one is the one reported. An
  // optional one is cleared, and a defaulted one keeps what the record already held, so the caller
  // must pass a record with its defaults set.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if ((seen & (std::uint64_t{1} << i)) != 0) continue;
    const MemberSpec& m = members[i];
    if (m.presence == Presence::Required) return std::unexpected(missing_field(m.key, v));
    if (m.presence == Presence::Optional) m.clear(record);
  }
  return {};
}

Result<void> read_items(const Value& v, const RecordSpec& spec, void* record) {
  const auto members = spec.members;
  const auto items = v.items();
  if (items.size() > members.size()) {
    return std::unexpected(too_many_elements(v, members.size()));
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    // A short array may leave out defaulted members only. With three members, two items pass if
    // the third is defaulted; if it is optional they are refused with "invalid length 2", although
    // an object could omit it.
    if (i >= items.size()) {
      if (members[i].presence != Presence::Defaulted) {
        return std::unexpected(
            invalid_length(items.size(), v, with_elements(spec.expecting, members.size())));
      }
      continue;
    }
    if (auto r = members[i].read(items[i], record); !r) return r;
  }
  return {};
}

}  // namespace

Result<void> read_record(const Value& v, const RecordSpec& spec, void* record) {
  if (v.is_object()) return read_members(v, spec, record);
  if (v.is_array()) return read_items(v, spec, record);
  return std::unexpected(invalid_type(v, spec.expecting));
}

// Unlike read_record, refuses the array form.
Result<void> read_record_object(const Value& v, const RecordSpec& spec, void* record) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, spec.expecting));
  return read_members(v, spec, record);
}

// Members come out in table order, and the key is written before the member's write function runs,
// so that function must write exactly one value.
void write_record(Writer& w, const RecordSpec& spec, const void* record) {
  w.begin_object();
  for (const MemberSpec& m : spec.members) {
    w.key(m.key);
    m.write(w, record);
  }
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

namespace detail {

std::string tagged_expecting(std::string_view name) {
  return fmt::format("adjacently tagged enum {}", name);
}

std::string unit_expecting(std::string_view name, std::string_view variant) {
  return fmt::format("unit variant {}::{}", name, variant);
}

}  // namespace detail

namespace {

// Sets `out` to alternative `index` from its content (null: the object had no content key).
Result<void> read_alternative(const TaggedSpec& spec, std::size_t index, const Value* content,
                              const Value& whole, void* out) {
  const AlternativeSpec& alternative = spec.alternatives[index];
  // A unit alternative accepts an absent content key as well as an explicit null; anything else is
  // a type error.
  if (alternative.unit) {
    if (content != nullptr && !content->is_null()) {
      return std::unexpected(
          invalid_type(*content, detail::unit_expecting(spec.name, alternative.names.variant)));
    }
    // A default Value is null, so both accepted forms are read alike.
    return alternative.read(Value{}, out);
  }
  // Only an absent key is refused here. A null content goes on to the alternative's reader, which
  // decides whether it takes null.
  if (content == nullptr) return std::unexpected(missing_field(spec.content, whole));
  return alternative.read(*content, out);
}

// The tag texts, for the variant-name reader and its messages.
struct TagNames {
  explicit TagNames(const TaggedSpec& spec) : count(spec.alternatives.size()) {
    for (std::size_t i = 0; i < count && i < storage.size(); ++i) {
      // Names keep the order of the alternatives, so the index found by read_variant_name selects
      // the alternative directly.
      storage[i] = spec.alternatives[i].names.name;
    }
  }
  std::span<const std::string_view> span() const { return {storage.data(), count}; }
  std::array<std::string_view, 32> storage{};
  std::size_t count;
};

}  // namespace

Result<void> read_tagged(const Value& v, const TaggedSpec& spec, void* out) {
  const TagNames tags(spec);
  const auto names = tags.span();
  // The array form is exactly [tag, content], so even a unit alternative needs its null there. The
  // tag must be a string, whereas the object form below also takes a single-key object as the tag.
  if (v.is_array()) {
    const auto items = v.items();
    if (items.size() < 2) {
      return std::unexpected(invalid_length(items.size(), v, detail::tagged_expecting(spec.name)));
    }
    if (items.size() > 2) return std::unexpected(too_many_elements(v, 2));
    auto index = detail::read_variant_name(items[0], names, false);
    if (!index) return std::unexpected(index.error());
    return read_alternative(spec, *index, &items[1], v, out);
  }
  if (!v.is_object()) {
    return std::unexpected(invalid_type(v, detail::tagged_expecting(spec.name)));
  }
  // Tag and content may come in either order. Content met first is kept as a pointer into v until
  // the tag tells how to read it; whichever comes second triggers the read. The loop still runs on
  // afterwards, so a later repeat of either key is refused even though out has been set.
  std::optional<std::size_t> index;
  const Value* content = nullptr;
  bool content_read = false;
  for (const auto& [member, value] : v.members()) {
    if (member.key == spec.tag) {
      if (index) return std::unexpected(duplicate_field(spec.tag, member.key_end));
      auto r = detail::read_variant_name(value, names, true);
      if (!r) return std::unexpected(r.error());
      index = *r;
      if (content != nullptr) {
        if (auto read = read_alternative(spec, *index, content, v, out); !read) return read;
        content_read = true;
      }
    } else if (member.key == spec.content) {
      if (content != nullptr) return std::unexpected(duplicate_field(spec.content, member.key_end));
      content = &value;
      if (index) {
        if (auto read = read_alternative(spec, *index, content, v, out); !read) return read;
        content_read = true;
      }
    }
  }
  if (!index) return std::unexpected(missing_field(spec.tag, v));
  if (content_read) return {};
  // Reached only when the tag was found and no content key was: a unit alternative succeeds,
  // another reports the missing content.
  return read_alternative(spec, *index, nullptr, v, out);
}

// A unit alternative is written as its tag alone, which read_tagged accepts. The tag goes first,
// so on reading back the content can be read as soon as it is met.
void write_tagged(Writer& w, const TaggedSpec& spec, const void* in) {
  const AlternativeSpec& alternative = spec.alternatives[spec.index(in)];
  w.begin_object();
  w.key(spec.tag);
  w.string(alternative.names.name);
  if (!alternative.unit) {
    w.key(spec.content);
    alternative.write(w, in);
  }
  w.end_object();
}

}  // namespace bv::json
