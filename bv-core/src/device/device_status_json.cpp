/*
 * Maps the device's status report and its reset reason to and from JSON through one shared table
 * per type.
 */
#include "bv/core/device_status_json.hpp"

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using namespace bv::core;

// Names are matched by position, so a new reason must take the same place here as in the enum.
constexpr auto kResetReason = enumeration<ResetReason>(
    {"unknown", "powerOn", "externalPin", "software", "panic", "watchdog", "deepSleep", "brownout"});

using S = DeviceStatus;
// Only "selfTestPassed" is wrapped in `defaulted`: a report without that key still reads, and the
// member takes its default.
constexpr auto kDeviceStatus = record<S>(
    "struct DeviceStatus", field<&S::uptimeMs>("uptimeMs"), field<&S::resetReason>("resetReason"),
    field<&S::brownoutDetected>("brownoutDetected"), field<&S::applied>("applied"),
    field<&S::failsafeActive>("failsafeActive"),
    defaulted(field<&S::selfTestPassed>("selfTestPassed")), field<&S::rpmLeft>("rpmLeft"),
    field<&S::rpmRight>("rpmRight"), field<&S::freeHeap>("freeHeap"));

}  // namespace

Result<ResetReason> Codec<ResetReason>::read(const Value& v) { return kResetReason.read(v); }
void Codec<ResetReason>::write(Writer& w, const ResetReason& r) { kResetReason.write(w, r); }
Result<DeviceStatus> Codec<DeviceStatus>::read(const Value& v) { return kDeviceStatus.read(v); }
void Codec<DeviceStatus>::write(Writer& w, const DeviceStatus& s) { kDeviceStatus.write(w, s); }

}  // namespace bv::json
