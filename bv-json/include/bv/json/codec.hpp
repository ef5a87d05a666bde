#pragma once
// How a C++ type is read from a `Value` and written to a `Writer`: `Codec<T>` has
//   static Result<T> read(const Value& v);
//   static void write(Writer& w, const T& t);
// Built in here: bool, the integer types, float, double, std::string, `Unit`, std::optional<U>
// (null when absent), std::vector<U> and std::array<U, N> (exactly N values).
//
// Every other type (records, enumerations, tagged unions) gets its codec one way: the record
// header stays a plain struct without this layer, and its group's `*_json.hpp` declares an
// explicit specialisation
//
//   template <> struct bv::json::Codec<bv::core::FanLayout> {
//     static Result<bv::core::FanLayout> read(const Value& v);
//     static void write(Writer& w, const bv::core::FanLayout& layout);
//   };
//
// which its `.cpp` defines once, from a constant description of the type (record.hpp: member
// tables, enumeration names, tagged-union alternatives). A type written only declares `write`.
// `from_text`, `to_compact`, `to_pretty` (json.hpp) and `to_tree`, `from_tree` (tree.hpp) then
// work for it, and for optionals, lists and arrays of it.

#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "bv/json/error.hpp"
#include "bv/json/unit.hpp"
#include "bv/json/value.hpp"
#include "bv/json/writer.hpp"

namespace bv::json {

template <class T>
struct Codec;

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

}  // namespace bv::json
