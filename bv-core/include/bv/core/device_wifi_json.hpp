/*
 * Lets the JSON library read and write Wi-Fi scan results and the connection state through Codec
 * specialisations. Include it before the first use of these codecs; reading returns a Result, so
 * bad input can be reported.
 */
#pragma once
// JSON forms of the controller's Wi-Fi records.

#include "bv/core/device_wifi.hpp"
#include "bv/json/json.hpp"

template <>
struct bv::json::Codec<bv::core::WifiNetwork> {
  static Result<bv::core::WifiNetwork> read(const Value& v);
  static void write(Writer& w, const bv::core::WifiNetwork& value);
};

template <>
struct bv::json::Codec<bv::core::WifiConnState> {
  static Result<bv::core::WifiConnState> read(const Value& v);
  static void write(Writer& w, const bv::core::WifiConnState& value);
};

template <>
struct bv::json::Codec<bv::core::DeviceWifiState> {
  static Result<bv::core::DeviceWifiState> read(const Value& v);
  static void write(Writer& w, const bv::core::DeviceWifiState& value);
};
