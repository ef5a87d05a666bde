#pragma once
// JSON forms of the controller connection records: every key written in declaration order, absent
// optionals as null; enumerations by their lower-case names.

#include "bv/core/device.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::core::TransportKind> {
  static Result<bv::core::TransportKind> read(const Value& v);
  static void write(Writer& w, const bv::core::TransportKind& value);
};

template <>
struct bv::json::Codec<bv::core::ConnectionState> {
  static Result<bv::core::ConnectionState> read(const Value& v);
  static void write(Writer& w, const bv::core::ConnectionState& value);
};

template <>
struct bv::json::Codec<bv::core::DeviceIdentity> {
  static Result<bv::core::DeviceIdentity> read(const Value& v);
  static void write(Writer& w, const bv::core::DeviceIdentity& value);
};

template <>
struct bv::json::Codec<bv::core::DiscoveredDevice> {
  static Result<bv::core::DiscoveredDevice> read(const Value& v);
  static void write(Writer& w, const bv::core::DiscoveredDevice& value);
};

template <>
struct bv::json::Codec<bv::core::LinkStats> {
  static Result<bv::core::LinkStats> read(const Value& v);
  static void write(Writer& w, const bv::core::LinkStats& value);
};
