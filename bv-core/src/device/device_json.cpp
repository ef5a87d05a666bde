/*
 * Maps transport kinds, connection states, device identities, discovered devices and link
 * statistics to and from JSON. Constant tables describe each form once, and the codec functions at
 * the end hand both reading and writing to the same table, so the two directions use the same
 * keys.
 */
#include "bv/core/device_json.hpp"

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using namespace bv::core;

// The list holds no enumerators, so a name is tied to its value by position alone: keep it in step
// with the declaration of the enum.
constexpr auto kTransportKind = enumeration<TransportKind>({"serial", "tcp", "ble", "spp"});

constexpr auto kConnectionState = enumeration<ConnectionState>(
    {"disconnected", "discovering", "connecting", "handshaking", "connected", "reconnecting",
     "failed"});

using I = DeviceIdentity;
// Each key is spelled out beside its member pointer, so renaming a member leaves the JSON
// unchanged, while editing the string changes what stored or sent data must contain.
constexpr auto kDeviceIdentity = record<I>(
    "struct DeviceIdentity", field<&I::otaSupported>("otaSupported"),
    field<&I::fanChannels>("fanChannels"), field<&I::deviceId>("deviceId"),
    field<&I::firmwareVersion>("firmwareVersion"), field<&I::hardwareVersion>("hardwareVersion"),
    field<&I::protocolVersion>("protocolVersion"), field<&I::product>("product"),
    field<&I::chip>("chip"));

using D = DiscoveredDevice;
// The transport and identity members are themselves covered by the tables above, so a change to
// either form also changes this record.
constexpr auto kDiscoveredDevice = record<D>(
    "struct DiscoveredDevice", field<&D::address>("address"), field<&D::transport>("transport"),
    field<&D::label>("label"), field<&D::likelyBorvane>("likelyBorvane"),
    field<&D::identity>("identity"), field<&D::rssi>("rssi"));

using L = LinkStats;
// None of these fields is wrapped in `defaulted`, so a counter added here without it does not get
// the fallback to a default that the device configuration gives its keys.
constexpr auto kLinkStats = record<L>(
    "struct LinkStats", field<&L::packetsSent>("packetsSent"),
    field<&L::packetsReceived>("packetsReceived"), field<&L::packetsDropped>("packetsDropped"),
    field<&L::crcErrors>("crcErrors"), field<&L::framingErrors>("framingErrors"),
    field<&L::latencyMs>("latencyMs"), field<&L::txRateHz>("txRateHz"),
    field<&L::rxRateHz>("rxRateHz"), field<&L::lastPacketAgeMs>("lastPacketAgeMs"),
    field<&L::rssi>("rssi"));

}  // namespace

Result<TransportKind> Codec<TransportKind>::read(const Value& v) { return kTransportKind.read(v); }
void Codec<TransportKind>::write(Writer& w, const TransportKind& k) { kTransportKind.write(w, k); }
Result<ConnectionState> Codec<ConnectionState>::read(const Value& v) { return kConnectionState.read(v); }
void Codec<ConnectionState>::write(Writer& w, const ConnectionState& s) { kConnectionState.write(w, s); }
Result<DeviceIdentity> Codec<DeviceIdentity>::read(const Value& v) { return kDeviceIdentity.read(v); }
void Codec<DeviceIdentity>::write(Writer& w, const DeviceIdentity& i) { kDeviceIdentity.write(w, i); }
Result<DiscoveredDevice> Codec<DiscoveredDevice>::read(const Value& v) {
  return kDiscoveredDevice.read(v);
}
void Codec<DiscoveredDevice>::write(Writer& w, const DiscoveredDevice& d) {
  kDiscoveredDevice.write(w, d);
}
Result<LinkStats> Codec<LinkStats>::read(const Value& v) { return kLinkStats.read(v); }
void Codec<LinkStats>::write(Writer& w, const LinkStats& s) { kLinkStats.write(w, s); }

}  // namespace bv::json
