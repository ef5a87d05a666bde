/*
 * Declares how update progress converts to and from JSON, with a codec for the whole and one for
 * each record a phase can carry; include it before any use of these codecs, since a specialisation
 * must be declared before it would be instantiated.
 */
#pragma once
// JSON form of the over-the-air progress: {"phase": "transferring", "detail": {"sent": 512,
// "total": 1000}}, {"phase": "verifying"}, ...

#include "bv/core/ota_progress.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::core::ota_phase::Transferring> {
  static Result<bv::core::ota_phase::Transferring> read(const Value& v);
  static void write(Writer& w, const bv::core::ota_phase::Transferring& value);
};

template <>
struct bv::json::Codec<bv::core::ota_phase::Done> {
  static Result<bv::core::ota_phase::Done> read(const Value& v);
  static void write(Writer& w, const bv::core::ota_phase::Done& value);
};

template <>
struct bv::json::Codec<bv::core::ota_phase::Failed> {
  static Result<bv::core::ota_phase::Failed> read(const Value& v);
  static void write(Writer& w, const bv::core::ota_phase::Failed& value);
};

template <>
struct bv::json::Codec<bv::core::OtaProgress> {
  // Three alternatives share the type json::Unit, so a value must be built by index, as the
  // factories do: verifying is index 2, rebooting 3.
  static Result<bv::core::OtaProgress> read(const Value& v);
  // For the same reason the phase can be told only from index(), not by type.
  static void write(Writer& w, const bv::core::OtaProgress& value);
};
