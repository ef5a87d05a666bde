#pragma once
// How a C++ type is read from a `Value` and written to a `Writer`.
//
// `Codec<T>` has two static functions:
//   static Result<T> read(const Value& v);
//   static void write(Writer& w, const T& t);
// Built in: bool, the integer types, float, double, std::string, std::optional<U> (null when
// absent), std::vector<U>, std::array<U, N> (exactly N values), `Unit`. Records, enumerations and tagged unions are described once with
// the traits below and get their codec from the description:
//
//   template <> struct bv::json::Record<ChannelLimits> {
//     static constexpr std::string_view expecting = "struct ChannelLimits";
//     static constexpr auto fields = std::make_tuple(
//         field("minOutput", &ChannelLimits::minOutput),
//         field("maxOutput", &ChannelLimits::maxOutput));
//   };
//   template <> struct bv::json::Enum<DirectionalSource> {
//     static constexpr std::array<std::string_view, 3> names{"steering", "lateralG", "blended"};
//   };
//   template <> struct bv::json::Tagged<SpeedMap> { ... };   // see below
//
// Member presence: a `std::optional` member is optional (written as null when absent, absent when
// missing or null); `defaulted(field(...))` takes the value of `Record<T>::defaults()` (or `T{}`)
// when the key is missing; every other member is required.

#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "bv/json/error.hpp"
#include "bv/json/value.hpp"
#include "bv/json/writer.hpp"

namespace bv::json {

template <class T>
struct Codec;

template <class T>
struct Record;

template <class E>
struct Enum;

template <class T>
struct Tagged;

// The data-less alternative of a tagged union, and the content of a JSON null.
struct Unit {
  bool operator==(const Unit&) const = default;
};

template <class T>
concept Readable = requires(const Value& v) {
  { Codec<T>::read(v) } -> std::same_as<Result<T>>;
};

// ---------------------------------------------------------------------------------------------
// Scalars

template <>
struct Codec<bool> {
  static Result<bool> read(const Value& v);
  static void write(Writer& w, bool b) { w.boolean(b); }
};

template <>
struct Codec<float> {
  static Result<float> read(const Value& v);
  static void write(Writer& w, float f) { w.float32(f); }
};

template <>
struct Codec<double> {
  static Result<double> read(const Value& v);
  static void write(Writer& w, double d) { w.float64(d); }
};

template <>
struct Codec<std::string> {
  static Result<std::string> read(const Value& v);
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<Unit> {
  static Result<Unit> read(const Value& v);
  static void write(Writer& w, const Unit&) { w.null(); }
};

namespace detail {
// Reads a whole JSON number into [min, max]; `name` is the type's name in messages ("u32").
Result<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max,
                                 std::string_view name);
Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view name);

// "an array of length 6"
std::string array_of_length(std::size_t n);

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
}  // namespace detail

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
  static Result<T> read(const Value& v) {
    if constexpr (std::is_signed_v<T>) {
      auto r = detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                   detail::integer_name<T>());
      if (!r) return std::unexpected(r.error());
      return static_cast<T>(*r);
    } else {
      auto r = detail::read_unsigned(v, std::numeric_limits<T>::max(), detail::integer_name<T>());
      if (!r) return std::unexpected(r.error());
      return static_cast<T>(*r);
    }
  }
  static void write(Writer& w, T n) {
    if constexpr (std::is_signed_v<T>) {
      w.signed_integer(n);
    } else {
      w.unsigned_integer(n);
    }
  }
};

template <Readable U>
struct Codec<std::optional<U>> {
  static Result<std::optional<U>> read(const Value& v) {
    if (v.is_null()) return std::optional<U>{};
    auto r = Codec<U>::read(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<U>{std::move(*r)};
  }
  static void write(Writer& w, const std::optional<U>& o) {
    if (o) {
      Codec<U>::write(w, *o);
    } else {
      w.null();
    }
  }
};

template <Readable U>
struct Codec<std::vector<U>> {
  static Result<std::vector<U>> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<U> out;
    out.reserve(v.items().size());
    for (const Value& item : v.items()) {
      auto r = Codec<U>::read(item);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
  static void write(Writer& w, const std::vector<U>& items) {
    w.begin_array();
    for (const U& item : items) Codec<U>::write(w, item);
    w.end_array();
  }
};

// A list of fixed length: exactly N values.
template <Readable U, std::size_t N>
struct Codec<std::array<U, N>> {
  static Result<std::array<U, N>> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, detail::array_of_length(N)));
    const auto& items = v.items();
    if (items.size() < N) {
      return std::unexpected(invalid_length(items.size(), v, detail::array_of_length(N)));
    }
    if (items.size() > N) return std::unexpected(too_many_elements(v, N));
    std::array<U, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto r = Codec<U>::read(items[i]);
      if (!r) return std::unexpected(r.error());
      out[i] = std::move(*r);
    }
    return out;
  }
  static void write(Writer& w, const std::array<U, N>& items) {
    w.begin_array();
    for (const U& item : items) Codec<U>::write(w, item);
    w.end_array();
  }
};

// ---------------------------------------------------------------------------------------------
// Records

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <class C, class M, class Co = Codec<M>>
struct Field {
  using Class = C;
  using Member = M;
  using FieldCodec = Co;
  std::string_view key;
  M C::*member;
  Presence presence;
};

template <class T>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};

// A member with the default codec of its type.
template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return {key, member, is_optional<M>::value ? Presence::Optional : Presence::Required};
}

// A member read and written by a codec of its own (for members with rules of their own).
template <class Co, class C, class M>
constexpr Field<C, M, Co> field_with(std::string_view key, M C::*member) {
  return {key, member, is_optional<M>::value ? Presence::Optional : Presence::Required};
}

// A member that takes its default value when its key is missing (and when it is missing from
// the end of the array form).
template <class C, class M, class Co>
constexpr Field<C, M, Co> defaulted(Field<C, M, Co> f) {
  f.presence = Presence::Defaulted;
  return f;
}

template <class T>
concept IsRecord = requires {
  { Record<T>::expecting } -> std::convertible_to<std::string_view>;
  Record<T>::fields;
};

namespace detail {

template <class T>
T record_defaults() {
  if constexpr (requires { Record<T>::defaults(); }) {
    return Record<T>::defaults();
  } else {
    return T{};
  }
}

std::string with_elements(std::string_view expecting, std::size_t count);

template <class T, std::size_t... I>
Result<T> read_record_object(const Value& v, std::index_sequence<I...>) {
  constexpr auto& fields = Record<T>::fields;
  constexpr std::size_t n = sizeof...(I);
  T out = record_defaults<T>();
  std::array<bool, n> seen{};
  for (const auto& [member, value] : v.members()) {
    std::optional<Error> failure;
    bool matched = false;
    (
        [&] {
          if (matched || failure) return;
          const auto& f = std::get<I>(fields);
          if (member.key != f.key) return;
          matched = true;
          if (seen[I]) {
            failure = duplicate_field(f.key, member.key_end);
            return;
          }
          seen[I] = true;
          auto r = std::remove_cvref_t<decltype(f)>::FieldCodec::read(value);
          if (!r) {
            failure = r.error();
            return;
          }
          out.*(f.member) = std::move(*r);
        }(),
        ...);
    if (failure) return std::unexpected(std::move(*failure));
  }
  std::optional<Error> missing;
  (
      [&] {
        if (missing || seen[I]) return;
        const auto& f = std::get<I>(fields);
        if (f.presence == Presence::Required) {
          missing = missing_field(f.key, v);
        } else if (f.presence == Presence::Optional) {
          out.*(f.member) = {};
        }
      }(),
      ...);
  if (missing) return std::unexpected(std::move(*missing));
  return out;
}

template <class T, std::size_t... I>
Result<T> read_record_array(const Value& v, std::index_sequence<I...>) {
  constexpr auto& fields = Record<T>::fields;
  constexpr std::size_t n = sizeof...(I);
  const auto& items = v.items();
  if (items.size() > n) return std::unexpected(too_many_elements(v, n));
  T out = record_defaults<T>();
  std::optional<Error> failure;
  (
      [&] {
        if (failure) return;
        const auto& f = std::get<I>(fields);
        if (I >= items.size()) {
          if (f.presence != Presence::Defaulted) {
            failure = invalid_length(items.size(), v, with_elements(Record<T>::expecting, n));
          }
          return;
        }
        auto r = std::remove_cvref_t<decltype(f)>::FieldCodec::read(items[I]);
        if (!r) {
          failure = r.error();
          return;
        }
        out.*(f.member) = std::move(*r);
      }(),
      ...);
  if (failure) return std::unexpected(std::move(*failure));
  return out;
}

}  // namespace detail

template <IsRecord T>
struct Codec<T> {
  static constexpr std::size_t size = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

  static Result<T> read(const Value& v) {
    if (v.is_object()) return detail::read_record_object<T>(v, std::make_index_sequence<size>{});
    if (v.is_array()) return detail::read_record_array<T>(v, std::make_index_sequence<size>{});
    return std::unexpected(invalid_type(v, Record<T>::expecting));
  }

  static void write(Writer& w, const T& t) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          ((w.key(f.key), std::remove_cvref_t<decltype(f)>::FieldCodec::write(w, t.*(f.member))), ...);
        },
        Record<T>::fields);
    w.end_object();
  }
};

// ---------------------------------------------------------------------------------------------
// Enumerations without data: written as their name; read from the name or from an object whose
// only key is the name and whose value is null. Enumerator i is names[i].

template <class E>
concept IsEnum = std::is_enum_v<E> && requires { Enum<E>::names; };

namespace detail {
// Reads a variant name: a string, or (when `allow_object`) a one-key object with a null value.
// Returns the index into `names`.
Result<std::size_t> read_variant_name(const Value& v, std::span<const std::string_view> names,
                                      bool allow_object);
}  // namespace detail

template <IsEnum E>
struct Codec<E> {
  static Result<E> read(const Value& v) {
    auto r = detail::read_variant_name(v, Enum<E>::names, true);
    if (!r) return std::unexpected(r.error());
    return static_cast<E>(*r);
  }
  static void write(Writer& w, E e) { w.string(Enum<E>::names[static_cast<std::size_t>(e)]); }
};

// The name of an enumerator, for logs and messages.
template <IsEnum E>
constexpr std::string_view name_of(E e) {
  return Enum<E>::names[static_cast<std::size_t>(e)];
}

// ---------------------------------------------------------------------------------------------
// Adjacently tagged unions: an object with a tag key and a content key, or a two-element array of
// tag and content. The type derives from (or is) a std::variant; alternative i is written with the
// tag `alternatives[i].name`. A `Unit` alternative writes the tag key alone. A derived type must
// inherit the variant's constructors (`using variant::variant;`).
//
//   template <> struct bv::json::Tagged<SpeedMap> {
//     static constexpr std::string_view name = "SpeedMap";        // for the messages
//     static constexpr std::string_view tag = "mode", content = "config";
//     static constexpr std::array<Alternative, 3> alternatives{{
//         {"linear", "Linear"}, {"curve", "Curve"}, {"step", "Step"}}};
//   };
// Messages: "invalid type: ..., expected adjacently tagged enum SpeedMap"; a unit alternative's
// content that is not null: "invalid type: ..., expected unit variant SpeedMap::Linear". The
// content of a struct alternative is read by its own codec (its Record's `expecting` should read
// "struct variant SpeedMap::Linear").

struct Alternative {
  std::string_view name;     // the tag text
  std::string_view variant;  // the variant's name in messages
};

template <class T>
concept IsTagged = requires {
  Tagged<T>::name;
  Tagged<T>::tag;
  Tagged<T>::content;
  Tagged<T>::alternatives;
};

namespace detail {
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

std::string tagged_expecting(std::string_view name);
std::string unit_expecting(std::string_view name, std::string_view variant);

template <class T, std::size_t... I>
Result<T> read_alternative(std::size_t index, const Value* content, const Value& whole,
                           std::index_sequence<I...>) {
  using V = variant_of<T>;
  std::optional<Result<T>> out;
  (
      [&] {
        if (I != index) return;
        using A = std::variant_alternative_t<I, V>;
        if constexpr (std::is_same_v<A, Unit>) {
          if (content != nullptr && !content->is_null()) {
            out = std::unexpected(invalid_type(
                *content, unit_expecting(Tagged<T>::name, Tagged<T>::alternatives[I].variant)));
          } else {
            out = T(std::in_place_index<I>);
          }
        } else {
          if (content == nullptr) {
            out = std::unexpected(missing_field(Tagged<T>::content, whole));
            return;
          }
          auto r = Codec<A>::read(*content);
          if (!r) {
            out = std::unexpected(r.error());
          } else {
            out = T(std::in_place_index<I>, std::move(*r));
          }
        }
      }(),
      ...);
  return std::move(*out);
}

std::span<const std::string_view> alternative_names(std::span<const Alternative> alternatives,
                                                    std::vector<std::string_view>& storage);
}  // namespace detail

template <IsTagged T>
struct Codec<T> {
  using V = detail::variant_of<T>;
  static constexpr std::size_t count = std::variant_size_v<V>;

  static Result<T> read(const Value& v) {
    std::vector<std::string_view> storage;
    auto names = detail::alternative_names(Tagged<T>::alternatives, storage);
    if (v.is_array()) {
      const auto& items = v.items();
      if (items.size() < 2) {
        return std::unexpected(
            invalid_length(items.size(), v, detail::tagged_expecting(Tagged<T>::name)));
      }
      if (items.size() > 2) return std::unexpected(too_many_elements(v, 2));
      auto index = detail::read_variant_name(items[0], names, false);
      if (!index) return std::unexpected(index.error());
      return detail::read_alternative<T>(*index, &items[1], v, std::make_index_sequence<count>{});
    }
    if (!v.is_object()) {
      return std::unexpected(invalid_type(v, detail::tagged_expecting(Tagged<T>::name)));
    }
    std::optional<std::size_t> index;
    const Value* content = nullptr;
    bool content_read = false;
    std::optional<Result<T>> result;
    for (const auto& [member, value] : v.members()) {
      if (member.key == Tagged<T>::tag) {
        if (index) return std::unexpected(duplicate_field(Tagged<T>::tag, member.key_end));
        auto r = detail::read_variant_name(value, names, true);
        if (!r) return std::unexpected(r.error());
        index = *r;
        if (content != nullptr) {
          result = detail::read_alternative<T>(*index, content, v, std::make_index_sequence<count>{});
          if (!*result) return *result;
          content_read = true;
        }
      } else if (member.key == Tagged<T>::content) {
        if (content != nullptr) {
          return std::unexpected(duplicate_field(Tagged<T>::content, member.key_end));
        }
        content = &value;
        if (index) {
          result = detail::read_alternative<T>(*index, content, v, std::make_index_sequence<count>{});
          if (!*result) return *result;
          content_read = true;
        }
      }
    }
    if (!index) return std::unexpected(missing_field(Tagged<T>::tag, v));
    if (content_read) return std::move(*result);
    return detail::read_alternative<T>(*index, nullptr, v, std::make_index_sequence<count>{});
  }

  static void write(Writer& w, const T& t) {
    const V& variant = detail::as_variant(t);
    w.begin_object();
    w.key(Tagged<T>::tag);
    w.string(Tagged<T>::alternatives[variant.index()].name);
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          if constexpr (!std::is_same_v<A, Unit>) {
            w.key(Tagged<T>::content);
            Codec<A>::write(w, alt);
          }
        },
        variant);
    w.end_object();
  }
};

}  // namespace bv::json
