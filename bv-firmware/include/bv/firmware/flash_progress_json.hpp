/*
 * Lets flash progress reports and recovery steps pass to and from JSON by specializing
 * `bv::json::Codec` for each. `read` returns a `Result`, so a failed read comes back as a value,
 * while `write` puts its output into the given `Writer`. Include this wherever one of these types
 * is converted: a specialization must be declared before the first use that would instantiate it.
 */
#pragma once
// JSON forms of the flash progress ({"phase": ..., "detail": {...}}, "detail" only for phases with
// data) and of the recovery steps.

#include "bv/firmware/flash_progress.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::firmware::flash_progress::Detected> {
  static Result<bv::firmware::flash_progress::Detected> read(const Value& v);
  static void write(Writer& w, const bv::firmware::flash_progress::Detected& value);
};

template <>
struct bv::json::Codec<bv::firmware::flash_progress::Writing> {
  static Result<bv::firmware::flash_progress::Writing> read(const Value& v);
  static void write(Writer& w, const bv::firmware::flash_progress::Writing& value);
};

template <>
struct bv::json::Codec<bv::firmware::flash_progress::Verifying> {
  static Result<bv::firmware::flash_progress::Verifying> read(const Value& v);
  static void write(Writer& w, const bv::firmware::flash_progress::Verifying& value);
};

template <>
struct bv::json::Codec<bv::firmware::flash_progress::Done> {
  static Result<bv::firmware::flash_progress::Done> read(const Value& v);
  static void write(Writer& w, const bv::firmware::flash_progress::Done& value);
};

template <>
struct bv::json::Codec<bv::firmware::flash_progress::Failed> {
  static Result<bv::firmware::flash_progress::Failed> read(const Value& v);
  static void write(Writer& w, const bv::firmware::flash_progress::Failed& value);
};

// Three of the eight alternatives are `json::Unit`, so the held type cannot tell connecting (index
// 0), erasing (2) and rebooting (5) apart; only the index, as `phase()` returns it, does.
template <>
struct bv::json::Codec<bv::firmware::FlashProgress> {
  static Result<bv::firmware::FlashProgress> read(const Value& v);
  static void write(Writer& w, const bv::firmware::FlashProgress& value);
};

template <>
struct bv::json::Codec<bv::firmware::RecoveryStep> {
  static Result<bv::firmware::RecoveryStep> read(const Value& v);
  static void write(Writer& w, const bv::firmware::RecoveryStep& value);
};
