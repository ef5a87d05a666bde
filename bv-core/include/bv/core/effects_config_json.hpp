/*
 * Connects the wind effects settings to the JSON library through one Codec specialisation per
 * type. Reading returns a Result, so a missing key can be reported to the caller.
 */
#pragma once
// JSON forms of the effects group; every key required.

#include "bv/core/effects_config.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::core::ImpulseEffect> {
  static Result<bv::core::ImpulseEffect> read(const Value& v);
  static void write(Writer& w, const bv::core::ImpulseEffect& value);
};

template <>
struct bv::json::Codec<bv::core::BrakingBehaviour> {
  static Result<bv::core::BrakingBehaviour> read(const Value& v);
  static void write(Writer& w, const bv::core::BrakingBehaviour& value);
};

template <>
struct bv::json::Codec<bv::core::BrakingEffect> {
  static Result<bv::core::BrakingEffect> read(const Value& v);
  static void write(Writer& w, const bv::core::BrakingEffect& value);
};

// The group holds three ImpulseEffect members and one BrakingEffect, the types covered above.
template <>
struct bv::json::Codec<bv::core::EffectsConfig> {
  static Result<bv::core::EffectsConfig> read(const Value& v);
  static void write(Writer& w, const bv::core::EffectsConfig& value);
};
