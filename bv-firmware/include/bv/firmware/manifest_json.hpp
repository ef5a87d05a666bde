/*
 * Gives the release manifest and the update status their JSON conversions, one `bv::json::Codec`
 * specialization per type. A manifest holds a vector of releases and a status holds one of several
 * states, so the codecs for the parts are declared ahead of those for the wholes. Code that
 * converts these types must see the declarations first.
 */
#pragma once
// JSON forms of the release manifest and of the update status ("state" and "detail").

#include "bv/firmware/channel_json.hpp"
#include "bv/firmware/manifest.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::firmware::FirmwareRelease> {
  static Result<bv::firmware::FirmwareRelease> read(const Value& v);
  static void write(Writer& w, const bv::firmware::FirmwareRelease& value);
};

template <>
struct bv::json::Codec<bv::firmware::FirmwareManifest> {
  static Result<bv::firmware::FirmwareManifest> read(const Value& v);
  static void write(Writer& w, const bv::firmware::FirmwareManifest& value);
};

template <>
struct bv::json::Codec<bv::firmware::update_status::UpToDate> {
  static Result<bv::firmware::update_status::UpToDate> read(const Value& v);
  static void write(Writer& w, const bv::firmware::update_status::UpToDate& value);
};

template <>
struct bv::json::Codec<bv::firmware::update_status::Ahead> {
  static Result<bv::firmware::update_status::Ahead> read(const Value& v);
  static void write(Writer& w, const bv::firmware::update_status::Ahead& value);
};

template <>
struct bv::json::Codec<bv::firmware::update_status::UpdateAvailable> {
  static Result<bv::firmware::update_status::UpdateAvailable> read(const Value& v);
  static void write(Writer& w, const bv::firmware::update_status::UpdateAvailable& value);
};

// `Unknown` has no codec above because it is an alias of `json::Unit`. The four alternatives are
// distinct types, so here the held type alone identifies the state.
template <>
struct bv::json::Codec<bv::firmware::UpdateStatus> {
  static Result<bv::firmware::UpdateStatus> read(const Value& v);
  static void write(Writer& w, const bv::firmware::UpdateStatus& value);
};
