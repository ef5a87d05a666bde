/*
 * Maps AppSettings to and from JSON through a single constexpr table, so reading and writing share
 * the same key for each member. Reading starts from S::defaults(), which supplies the fields
 * marked as defaulted; writing takes its values from the settings passed in.
 */
#include "bv/daemon/app_settings_json.hpp"

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using S = bv::daemon::AppSettings;

// The quoted keys are the stored format: a member can be renamed freely, but a changed string no
// longer matches values saved under the old one. A new setting needs an entry here, or it is
// neither written nor read back.
constexpr auto kAppSettings = record<S>(
    "struct AppSettings", defaulted(field<&S::heartbeatEnabled>("heartbeatEnabled")),
    defaulted(field<&S::heartbeatNoticeSeen>("heartbeatNoticeSeen")),
    defaulted(field<&S::fanLayout>("fanLayout")), defaulted(field<&S::startWithOs>("startWithOs")),
    defaulted(field<&S::startMinimised>("startMinimised")),
    defaulted(field<&S::autoConnectController>("autoConnectController")),
    defaulted(field<&S::autoDetectGame>("autoDetectGame")),
    defaulted(field<&S::minimiseToTray>("minimiseToTray")),
    defaulted(field<&S::advancedMode>("advancedMode")),
    defaulted(field<&S::reducedMotion>("reducedMotion")), defaulted(field<&S::language>("language")),
    defaulted(field<&S::lastDeviceAddress>("lastDeviceAddress")),
    defaulted(field<&S::lastDeviceTransport>("lastDeviceTransport")),
    defaulted(field<&S::enabledGames>("enabledGames")),
    defaulted(field<&S::updateChannel>("updateChannel")),
    defaulted(field<&S::firmwareChannel>("firmwareChannel")),
    defaulted(field<&S::autoUpdate>("autoUpdate")), defaulted(field<&S::engineRateHz>("engineRateHz")),
    defaulted(field<&S::uiRateHz>("uiRateHz")), defaulted(field<&S::logLevel>("logLevel")),
    defaulted(field<&S::remoteEnabled>("remoteEnabled")),
    defaulted(field<&S::remotePort>("remotePort")),
    defaulted(field<&S::onboardingComplete>("onboardingComplete")),
    defaulted(field<&S::deviceConfig>("deviceConfig")));

}  // namespace

Result<S> Codec<S>::read(const Value& v) { return kAppSettings.read(v, S::defaults()); }
void Codec<S>::write(Writer& w, const S& s) { kAppSettings.write(w, s); }

}  // namespace bv::json
