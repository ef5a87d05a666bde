#pragma once
// The constant descriptions the codecs of records, enumerations and tagged unions are defined
// from, and the compiled walkers that read and write them. Included by the `.cpp` files that
// define codecs (see codec.hpp), never by a header.
//
//   // fans_json.cpp
//   constexpr auto kFanChannel = json::record<FanChannel>(
//       "struct FanChannel",                                 // the messages' name of the type
//       json::field<&FanChannel::name>("name"),
//       json::field<&FanChannel::angleDeg, SettingFloat>("angleDeg"),  // a codec of its own
//       json::field<&FanChannel::limits>("limits"));                    // optional: may be missing
//   Result<FanChannel> Codec<FanChannel>::read(const Value& v) { return kFanChannel.read(v); }
//   void Codec<FanChannel>::write(Writer& w, const FanChannel& c) { kFanChannel.write(w, c); }
//
// Member presence: a `std::optional` member is optional (written as null when absent; absent
// when its key is missing or null); `defaulted(field<...>(...))` keeps the record's default value
// (the `defaults` given to `read`, else `T{}`) when its key is missing, and when it is missing
// from the end of the array form; every other member is required.
//
//   constexpr auto kSource = json::enumeration<DirectionalSource>({"steering", "lateralG", "blended"});
//
// Enumerator i is written as names[i] and read from that string or from an object whose only key
// is the name and whose value is null.
//
//   constexpr auto kSpeedMap = json::tagged<SpeedMap>("SpeedMap", "mode", "config",
//       {{"linear", "Linear"}, {"curve", "Curve"}, {"step", "Step"}});
//
// Adjacently tagged unions: an object with a tag key and a content key, or a two-element array of
// tag and content. The type derives from (or is) a std::variant; alternative i is written with the
// tag `alternatives[i].name`. A `Unit` alternative writes the tag key alone. A derived type must
// inherit the variant's constructors (`using variant::variant;`). Messages: "invalid type: ...,
// expected adjacently tagged enum SpeedMap"; a unit alternative's content that is not null:
// "invalid type: ..., expected unit variant SpeedMap::Linear". The content of a struct
// alternative is read by its own codec (its record's name should read
// "struct variant SpeedMap::Linear").

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "bv/json/codec.hpp"

namespace bv::json {

// ---------------------------------------------------------------------------------------------
// Records

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

// One member: its key, its presence rule and the functions that read it into and write it from
// a whole record (`record` points at the record). `read` is null for a member that cannot be
// read; `clear` (optional members only) makes the member absent.
struct MemberSpec {
  std::string_view key;
  Presence presence = Presence::Required;
  Result<void> (*read)(const Value& v, void* record) = nullptr;
  void (*write)(Writer& w, const void* record) = nullptr;
  void (*clear)(void* record) = nullptr;
};

struct RecordSpec {
  std::string_view expecting;  // "struct FanChannel"
  std::span<const MemberSpec> members;
};

// Reads `v` into `record`, which holds the default values: an object (unknown keys skipped,
// duplicates refused, missing required keys refused in member order) or an array of the members
// in order (trailing defaulted members may be left out). Any other value is an invalid type.
Result<void> read_record(const Value& v, const RecordSpec& spec, void* record);
// Only the object form; an array is an invalid type like any other value.
Result<void> read_record_object(const Value& v, const RecordSpec& spec, void* record);
// Every member in order, optional ones that are absent as null.
void write_record(Writer& w, const RecordSpec& spec, const void* record);

namespace detail {

template <class P>
struct member_pointer;
template <class C, class M>
struct member_pointer<M C::*> {
  using Class = C;
  using Member = M;
};

template <class T>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};

template <auto P, class Co>
Result<void> read_member(const Value& v, void* record) {
  using C = typename member_pointer<decltype(P)>::Class;
  auto r = Co::read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  static_cast<C*>(record)->*P = std::move(*r);
  return {};
}

template <auto P, class Co>
void write_member(Writer& w, const void* record) {
  using C = typename member_pointer<decltype(P)>::Class;
  Co::write(w, static_cast<const C*>(record)->*P);
}

template <auto P>
void clear_member(void* record) {
  using C = typename member_pointer<decltype(P)>::Class;
  (static_cast<C*>(record)->*P).reset();
}

}  // namespace detail

// A member of record C, typed so that a table holds members of its own record only.
template <class C>
struct Field {
  MemberSpec spec;
};

// The member `P` under `key`, read and written by `Co` (by default the codec of its type).
template <auto P,
          class Co = Codec<typename detail::member_pointer<decltype(P)>::Member>>
constexpr Field<typename detail::member_pointer<decltype(P)>::Class> field(std::string_view key) {
  using M = typename detail::member_pointer<decltype(P)>::Member;
  MemberSpec spec;
  spec.key = key;
  spec.write = &detail::write_member<P, Co>;
  if constexpr (requires(const Value& v) { Co::read(v); }) {
    spec.read = &detail::read_member<P, Co>;
  }
  if constexpr (detail::is_optional<M>::value) {
    spec.presence = Presence::Optional;
    spec.clear = &detail::clear_member<P>;
  }
  return {spec};
}

// A member that keeps its default value when its key is missing (and when it is missing from the
// end of the array form).
template <class C>
constexpr Field<C> defaulted(Field<C> f) {
  f.spec.presence = Presence::Defaulted;
  return f;
}

template <class T, std::size_t N>
struct RecordTable {
  std::string_view expecting;
  std::array<MemberSpec, N> members;

  constexpr RecordSpec spec() const { return {expecting, members}; }

  Result<T> read(const Value& v, T defaults = T{}) const {
    if (auto r = read_record(v, spec(), &defaults); !r) return std::unexpected(std::move(r.error()));
    return defaults;
  }
  // The object form only.
  Result<T> read_object(const Value& v, T defaults = T{}) const {
    if (auto r = read_record_object(v, spec(), &defaults); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return defaults;
  }
  void write(Writer& w, const T& t) const { write_record(w, spec(), &t); }
};

// The table of record T: its name in messages and its members in declaration order.
template <class T, class... F>
  requires(std::same_as<F, Field<T>> && ...)
constexpr RecordTable<T, sizeof...(F)> record(std::string_view expecting, F... fields) {
  static_assert(sizeof...(F) <= 64, "a record table holds at most 64 members");
  return {expecting, {fields.spec...}};
}

// ---------------------------------------------------------------------------------------------
// Enumerations

namespace detail {
// Reads a variant name: a string, or (when `allow_object`) a one-key object with a null value.
// Returns the index into `names`.
Result<std::size_t> read_variant_name(const Value& v, std::span<const std::string_view> names,
                                      bool allow_object);
}  // namespace detail

template <class E, std::size_t N>
  requires std::is_enum_v<E>
struct EnumTable {
  std::array<std::string_view, N> names;

  Result<E> read(const Value& v) const {
    auto r = detail::read_variant_name(v, names, true);
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<E>(*r);
  }
  void write(Writer& w, E e) const { w.string(names[static_cast<std::size_t>(e)]); }
  std::string_view name(E e) const { return names[static_cast<std::size_t>(e)]; }
};

// The table of enumeration E: enumerator i is names[i].
template <class E, std::size_t N>
constexpr EnumTable<E, N> enumeration(const std::string_view (&names)[N]) {
  EnumTable<E, N> table{};
  for (std::size_t i = 0; i < N; ++i) table.names[i] = names[i];
  return table;
}

// ---------------------------------------------------------------------------------------------
// Tagged unions

struct Alternative {
  std::string_view name;     // the tag text
  std::string_view variant;  // the variant's name in messages
};

// One alternative: `read` sets the union to it from its content (a unit alternative ignores the
// content, which the walker has checked); `write` writes the content (null for a unit one).
struct AlternativeSpec {
  Alternative names;
  bool unit = false;
  Result<void> (*read)(const Value& content, void* out) = nullptr;
  void (*write)(Writer& w, const void* in) = nullptr;
};

struct TaggedSpec {
  std::string_view name;     // "SpeedMap"
  std::string_view tag;      // "mode"
  std::string_view content;  // "config"
  std::span<const AlternativeSpec> alternatives;
  std::size_t (*index)(const void* in) = nullptr;
};

Result<void> read_tagged(const Value& v, const TaggedSpec& spec, void* out);
void write_tagged(Writer& w, const TaggedSpec& spec, const void* in);

namespace detail {

// "adjacently tagged enum SpeedMap", "unit variant SpeedMap::Linear"
std::string tagged_expecting(std::string_view name);
std::string unit_expecting(std::string_view name, std::string_view variant);

template <class... A>
std::variant<A...>& as_variant(std::variant<A...>& v) {
  return v;
}
template <class... A>
const std::variant<A...>& as_variant(const std::variant<A...>& v) {
  return v;
}
template <class T>
using variant_of = std::remove_cvref_t<decltype(as_variant(std::declval<T&>()))>;

template <class T, std::size_t I>
Result<void> read_alternative(const Value& content, void* out) {
  using A = std::variant_alternative_t<I, variant_of<T>>;
  auto& variant = as_variant(*static_cast<T*>(out));
  if constexpr (std::is_same_v<A, Unit>) {
    variant.template emplace<I>();
  } else {
    auto r = Codec<A>::read(content);
    if (!r) return std::unexpected(std::move(r.error()));
    variant.template emplace<I>(std::move(*r));
  }
  return {};
}

template <class T, std::size_t I>
void write_alternative(Writer& w, const void* in) {
  using A = std::variant_alternative_t<I, variant_of<T>>;
  Codec<A>::write(w, std::get<I>(as_variant(*static_cast<const T*>(in))));
}

template <class T>
std::size_t alternative_index(const void* in) {
  return as_variant(*static_cast<const T*>(in)).index();
}

template <class T, std::size_t... I>
constexpr std::array<AlternativeSpec, sizeof...(I)> alternatives(
    const Alternative (&names)[sizeof...(I)], std::index_sequence<I...>) {
  auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    using A = std::variant_alternative_t<K, variant_of<T>>;
    AlternativeSpec spec;
    spec.names = names[K];
    spec.unit = std::is_same_v<A, Unit>;
    spec.read = &read_alternative<T, K>;
    if constexpr (!std::is_same_v<A, Unit>) spec.write = &write_alternative<T, K>;
    return spec;
  };
  return {one(std::integral_constant<std::size_t, I>{})...};
}

}  // namespace detail

template <class T, std::size_t N>
struct TaggedTable {
  std::string_view name;
  std::string_view tag;
  std::string_view content;
  std::array<AlternativeSpec, N> alternatives;

  constexpr TaggedSpec spec() const {
    return {name, tag, content, alternatives, &detail::alternative_index<T>};
  }
  Result<T> read(const Value& v) const {
    T out{};
    if (auto r = read_tagged(v, spec(), &out); !r) return std::unexpected(std::move(r.error()));
    return out;
  }
  void write(Writer& w, const T& t) const { write_tagged(w, spec(), &t); }
  // The tag text of alternative i.
  constexpr std::string_view tag_of(std::size_t i) const { return alternatives[i].names.name; }
};

template <class T, std::size_t N>
  requires(std::variant_size_v<detail::variant_of<T>> == N)
constexpr TaggedTable<T, N> tagged(std::string_view name, std::string_view tag,
                                   std::string_view content, const Alternative (&names)[N]) {
  static_assert(N <= 32, "a tagged union has at most 32 alternatives");
  return {name, tag, content, detail::alternatives<T>(names, std::make_index_sequence<N>{})};
}

}  // namespace bv::json
