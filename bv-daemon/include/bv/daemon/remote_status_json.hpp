#pragma once
// JSON form of the phone remote's two status records, as the page reads them (written only).

#include "bv/daemon/remote_client.hpp"
#include "bv/daemon/remote_server.hpp"
#include "bv/json/codec.hpp"

template <>
struct bv::json::Codec<bv::daemon::RemoteStatus> {
  static void write(Writer& w, const bv::daemon::RemoteStatus& status);
};

template <>
struct bv::json::Codec<bv::daemon::RemoteClientStatus> {
  static void write(Writer& w, const bv::daemon::RemoteClientStatus& status);
};
