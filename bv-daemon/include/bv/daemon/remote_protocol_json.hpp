#pragma once
// JSON form of the phone remote's messages: an object whose "type" names the variant (camelCase
// tag, written first) followed by the variant's snake_case keys in declaration order. Read from
// the object form only: exactly one "type" naming a variant (case matters) anywhere among the
// keys, every key of the variant exactly once ("profile_id" may be missing or null), other keys
// ignored. `RemoteProfile` is a plain object without "type".

#include "bv/daemon/remote_protocol.hpp"
#include "bv/json/codec.hpp"

template <>
struct bv::json::Codec<bv::daemon::RemoteProfile> {
  static Result<bv::daemon::RemoteProfile> read(const Value& v);
  static void write(Writer& w, const bv::daemon::RemoteProfile& profile);
};

template <>
struct bv::json::Codec<bv::daemon::RemoteRequest> {
  static Result<bv::daemon::RemoteRequest> read(const Value& v);
  static void write(Writer& w, const bv::daemon::RemoteRequest& message);
};

template <>
struct bv::json::Codec<bv::daemon::RemoteResponse> {
  static Result<bv::daemon::RemoteResponse> read(const Value& v);
  static void write(Writer& w, const bv::daemon::RemoteResponse& message);
};
