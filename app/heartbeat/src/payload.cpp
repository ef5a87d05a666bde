/*
 * Builds the heartbeat record from the installation and the device state, and turns that record
 * and the delivery status into compact JSON. make_payload decides whether a controller is listed
 * and fits its values to what may be reported. write_payload alone lays out the record, so a
 * payload reads the same by itself and inside a status. Nothing is kept between calls.
 */
#include "bv/heartbeat/payload.hpp"

#include <algorithm>

#include "bv/core/digest.hpp"
#include "bv/json/writer.hpp"

namespace bv::heartbeat {
namespace {

std::string_view transport_text(core::TransportKind kind) {
  switch (kind) {
    case core::TransportKind::Serial: return "serial";
    case core::TransportKind::Tcp: return "tcp";
    case core::TransportKind::Ble: return "ble";
    case core::TransportKind::Spp: return "spp";
  }
  // Reached only by a value outside the listed kinds. The switch has no default, so a compiler
  // that warns about unhandled enumerators can point at a newly added one.
  return "serial";
}

void write_payload(json::Writer& w, const HeartbeatPayload& p) {
  w.begin_object();
  w.key("schemaVersion");
  w.unsigned_integer(p.schemaVersion);
  w.key("installationId");
  w.string(p.installationId);
  w.key("appVersion");
  w.string(p.appVersion);
  w.key("platform");
  w.string(p.platform);
  w.key("controllers");
  w.begin_array();
  for (const auto& c : p.controllers) {
    w.begin_object();
    w.key("id");
    w.string(c.id);
    w.key("firmwareVersion");
    w.string(c.firmwareVersion);
    w.key("hardwareVersion");
    w.string(c.hardwareVersion);
    w.key("fanChannels");
    w.unsigned_integer(c.fanChannels);
    w.key("transport");
    w.string(transport_text(c.transport));
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace

HeartbeatPayload make_payload(std::string_view installation_id, std::string_view app_version,
                              const HeartbeatDevice& device) {
  // schemaVersion and platform are not named here, so they keep the defaults of the struct.
  HeartbeatPayload payload{.installationId = std::string(installation_id), .appVersion = std::string(app_version), .controllers = {}};
  // All four parts must hold, or the list stays empty. The order matters: identity is tested
  // before deviceId is read through it.
  if (device.connection == core::ConnectionState::Connected && device.transport && device.identity &&
      device.identity->deviceId) {
    const auto& identity = *device.identity;
    // Mixing in the installation id gives the same controller a different id under each
    // installation, and keeps the plain device id out of the payload.
    const std::string hashed = std::string(installation_id) + ":" + *identity.deviceId;
    const auto digest = core::sha256({reinterpret_cast<const std::uint8_t*>(hashed.data()), hashed.size()});
    // A missing fan count becomes 2 before the clamp to 1..6, so a reported 0 is sent as 1 and a
    // reported 8 as 6.
    payload.controllers.push_back(HeartbeatController{
        .id = core::lower_hex(digest),
        .firmwareVersion = identity.firmwareVersion.value_or("unknown"),
        .hardwareVersion = identity.hardwareVersion.value_or("unknown"),
        .fanChannels = std::clamp<std::uint8_t>(identity.fanChannels.value_or(2), 1, 6),
        .transport = *device.transport,
    });
  }
  return payload;
}

std::string to_json(const HeartbeatPayload& payload) {
  json::TextWriter w(json::Layout::Compact);
  write_payload(w, payload);
  return w.take();
}

std::string_view delivery_text(Delivery delivery) {
  switch (delivery) {
    case Delivery::LocalOnly: return "localOnly";
    case Delivery::Waiting: return "waiting";
    case Delivery::Sent: return "sent";
    case Delivery::Error: return "error";
    case Delivery::Removing: return "removing";
    case Delivery::Disabled: return "disabled";
  }
  return "error";
}

std::string to_json(const HeartbeatStatus& status) {
  json::TextWriter w(json::Layout::Compact);
  w.begin_object();
  w.key("enabled");
  w.boolean(status.enabled);
  w.key("delivery");
  w.string(delivery_text(status.delivery));
  w.key("endpoint");
  // An absent value is written as null, so the key is present in every status.
  if (status.endpoint) {
    w.string(*status.endpoint);
  } else {
    w.null();
  }
  w.key("lastSuccessMs");
  if (status.lastSuccessMs) {
    w.signed_integer(*status.lastSuccessMs);
  } else {
    w.null();
  }
  w.key("payload");
  if (status.payload) {
    write_payload(w, *status.payload);
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

}  // namespace bv::heartbeat
