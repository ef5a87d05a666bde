/*
 * Defines plain value types covering an enum, nested structs, a vector, a tagged variant, an
 * optional and a defaulted number, and declares the codec specialisations that turn them into JSON
 * and back. The specialisations are declared beside the types so that code including this header
 * picks them and not the primary template. The types compare by value, which lets a test check a
 * whole record with one equality.
 */
#pragma once
// Small records that exercise every kind of member the JSON layer supports.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bv/json/json.hpp"

namespace sample {

enum class Colour { Red, GreenBlue, Off };

struct Limits {
  float low = 0;
  float high = 100;
  bool operator==(const Limits&) const = default;
};

struct Linear {
  float max_speed = 200;
  bool operator==(const Linear&) const = default;
};

struct Points {
  std::vector<float> points;
  bool operator==(const Points&) const = default;
};

// Adjacently tagged: {"mode": "linear", "config": {...}}, {"mode": "none"}.
struct Shape : std::variant<Linear, Points, bv::json::Unit> {
  using variant::variant;
};

struct Sample {
  bool enabled = true;
  std::uint32_t timeout_ms = 500;
  float scale = 100;
  Colour colour = Colour::Red;
  Limits limits;
  Shape shape = Linear{};
  std::optional<std::string> label;
  // The initialiser is what remains when the JSON value is refused: 70000 exceeds the 16-bit
  // maximum of 32767, so a salvaging read leaves -3 here.
  std::int16_t offset = -3;  // defaulted
  // Needs every member to be comparable; shape compares through its std::variant base, so each
  // alternative must have equality too.
  bool operator==(const Sample&) const = default;
};

}  // namespace sample

// Their codecs, defined in sample_records.cpp the way every record group defines its own.
template <>
struct bv::json::Codec<sample::Colour> {
  static Result<sample::Colour> read(const Value& v);
  static void write(Writer& w, const sample::Colour& c);
};

template <>
struct bv::json::Codec<sample::Limits> {
  static Result<sample::Limits> read(const Value& v);
  static void write(Writer& w, const sample::Limits& l);
};

template <>
struct bv::json::Codec<sample::Linear> {
  static Result<sample::Linear> read(const Value& v);
  static void write(Writer& w, const sample::Linear& l);
};

template <>
struct bv::json::Codec<sample::Points> {
  static Result<sample::Points> read(const Value& v);
  static void write(Writer& w, const sample::Points& p);
};

template <>
struct bv::json::Codec<sample::Shape> {
  static Result<sample::Shape> read(const Value& v);
  static void write(Writer& w, const sample::Shape& s);
};

template <>
struct bv::json::Codec<sample::Sample> {
  static Result<sample::Sample> read(const Value& v);
  static void write(Writer& w, const sample::Sample& s);
};
