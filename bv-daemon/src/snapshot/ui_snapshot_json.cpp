/*
 * The JSON form of the snapshot and of its engine mode. One constant table for each type drives
 * both reading and writing, and the codec methods only pass their calls on to it. Nested values
 * such as the telemetry frame and the device status rely on the codecs from the included headers.
 */
#include "bv/daemon/ui_snapshot_json.hpp"

#include "bv/core/device_json.hpp"
#include "bv/core/device_status_json.hpp"
#include "bv/core/device_wifi_json.hpp"
#include "bv/core/ota_progress_json.hpp"
#include "bv/core/telemetry_json.hpp"
#include "bv/json/record.hpp"
#include "bv/telemetry/detection_state_json.hpp"

namespace bv::json {
namespace {

using daemon::EngineModeDto;
using daemon::UiSnapshot;
using S = UiSnapshot;

// The names stand without their enumerators, so they must follow the order of EngineModeDto;
// swapping two would silently exchange their meaning.
constexpr auto kEngineMode =
    enumeration<EngineModeDto>({"telemetry", "manual", "failsafe", "idle"});

// Keys are plain strings apart from the member pointers, so renaming a member does not change the
// JSON. The fan outputs, the boost flag and the settings revision are the only fields marked as
// defaulted.
constexpr auto kUiSnapshot = record<UiSnapshot>(
    "struct UiSnapshot", field<&S::tick>("tick"), field<&S::fanLeftPercent>("fanLeftPercent"),
    field<&S::fanRightPercent>("fanRightPercent"),
    defaulted(field<&S::fanOutputs>("fanOutputs")),
    defaulted(field<&S::fanBoosting>("fanBoosting")), field<&S::engineMode>("engineMode"),
    field<&S::controlMode>("controlMode"), field<&S::basePercent>("basePercent"),
    field<&S::demandPercent>("demandPercent"), field<&S::directionalBias>("directionalBias"),
    field<&S::effectAcceleration>("effectAcceleration"),
    field<&S::effectBraking>("effectBraking"), field<&S::effectGearShift>("effectGearShift"),
    field<&S::effectDrs>("effectDrs"), field<&S::telemetry>("telemetry"),
    field<&S::telemetryAgeMs>("telemetryAgeMs"), field<&S::detection>("detection"),
    field<&S::activeGameId>("activeGameId"), field<&S::connection>("connection"),
    field<&S::transport>("transport"), field<&S::device>("device"),
    field<&S::deviceStatus>("deviceStatus"), field<&S::link>("link"),
    field<&S::deviceError>("deviceError"), field<&S::deviceErrorRemedy>("deviceErrorRemedy"),
    field<&S::deviceErrorKey>("deviceErrorKey"),
    field<&S::deviceErrorRemedyKey>("deviceErrorRemedyKey"),
    field<&S::deviceWifi>("deviceWifi"), field<&S::wifiNetworks>("wifiNetworks"),
    field<&S::otaProgress>("otaProgress"), field<&S::activeProfileId>("activeProfileId"),
    field<&S::profileChain>("profileChain"), field<&S::engineHz>("engineHz"),
    field<&S::scenarioProgress>("scenarioProgress"),
    defaulted(field<&S::settingsRevision>("settingsRevision")),
    field<&S::scenarioId>("scenarioId"));
// Stops the build when a field is added to or lost from the table without changing this number. It
// counts table entries, so a new struct member that was never listed goes unnoticed here.
static_assert(kUiSnapshot.members.size() == 36);

}  // namespace

Result<EngineModeDto> Codec<EngineModeDto>::read(const Value& v) { return kEngineMode.read(v); }
void Codec<EngineModeDto>::write(Writer& w, const EngineModeDto& mode) { kEngineMode.write(w, mode); }

Result<UiSnapshot> Codec<UiSnapshot>::read(const Value& v) { return kUiSnapshot.read(v); }
void Codec<UiSnapshot>::write(Writer& w, const UiSnapshot& snapshot) {
  kUiSnapshot.write(w, snapshot);
}

}  // namespace bv::json
