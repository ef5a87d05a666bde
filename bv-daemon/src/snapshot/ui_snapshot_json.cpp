#include "bv/daemon/ui_snapshot_json.hpp"

#include <array>
#include <string_view>
#include <tuple>

#include "bv/core/device.hpp"
#include "bv/core/device_status.hpp"
#include "bv/core/device_wifi.hpp"
#include "bv/core/ota_progress.hpp"
#include "bv/core/telemetry_json.hpp"
#include "bv/telemetry/detection_state.hpp"

namespace bv::json {

using daemon::EngineModeDto;
using daemon::UiSnapshot;

template <>
struct Record<UiSnapshot> {
  using S = UiSnapshot;
  static constexpr std::string_view expecting = "struct UiSnapshot";
  static constexpr auto fields = std::make_tuple(
      field("tick", &S::tick), field("fanLeftPercent", &S::fanLeftPercent),
      field("fanRightPercent", &S::fanRightPercent),
      defaulted(field("fanOutputs", &S::fanOutputs)),
      defaulted(field("fanBoosting", &S::fanBoosting)), field("engineMode", &S::engineMode),
      field("controlMode", &S::controlMode), field("basePercent", &S::basePercent),
      field("demandPercent", &S::demandPercent), field("directionalBias", &S::directionalBias),
      field("effectAcceleration", &S::effectAcceleration),
      field("effectBraking", &S::effectBraking), field("effectGearShift", &S::effectGearShift),
      field("effectDrs", &S::effectDrs), field("telemetry", &S::telemetry),
      field("telemetryAgeMs", &S::telemetryAgeMs), field("detection", &S::detection),
      field("activeGameId", &S::activeGameId), field("connection", &S::connection),
      field("transport", &S::transport), field("device", &S::device),
      field("deviceStatus", &S::deviceStatus), field("link", &S::link),
      field("deviceError", &S::deviceError), field("deviceErrorRemedy", &S::deviceErrorRemedy),
      field("deviceErrorKey", &S::deviceErrorKey),
      field("deviceErrorRemedyKey", &S::deviceErrorRemedyKey),
      field("deviceWifi", &S::deviceWifi), field("wifiNetworks", &S::wifiNetworks),
      field("otaProgress", &S::otaProgress), field("activeProfileId", &S::activeProfileId),
      field("profileChain", &S::profileChain), field("engineHz", &S::engineHz),
      field("scenarioProgress", &S::scenarioProgress),
      defaulted(field("settingsRevision", &S::settingsRevision)));
  static_assert(std::tuple_size_v<decltype(fields)> == 35);
};

namespace {

constexpr std::array<std::string_view, 4> kEngineModes{"telemetry", "manual", "failsafe", "idle"};

// The record walkers of the description above (the explicit Codec<UiSnapshot> hides the generic
// record codec, so they are called directly).
constexpr std::size_t kKeys = std::tuple_size_v<std::remove_cvref_t<decltype(Record<UiSnapshot>::fields)>>;

}  // namespace

Result<EngineModeDto> Codec<EngineModeDto>::read(const Value& v) {
  auto index = detail::read_variant_name(v, kEngineModes, true);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<EngineModeDto>(*index);
}

void Codec<EngineModeDto>::write(Writer& w, const EngineModeDto& mode) {
  w.string(kEngineModes[static_cast<std::size_t>(mode)]);
}

Result<UiSnapshot> Codec<UiSnapshot>::read(const Value& v) {
  if (v.is_object()) return detail::read_record_object<UiSnapshot>(v, std::make_index_sequence<kKeys>{});
  if (v.is_array()) return detail::read_record_array<UiSnapshot>(v, std::make_index_sequence<kKeys>{});
  return std::unexpected(invalid_type(v, Record<UiSnapshot>::expecting));
}

void Codec<UiSnapshot>::write(Writer& w, const UiSnapshot& snapshot) {
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        ((w.key(f.key), std::remove_cvref_t<decltype(f)>::FieldCodec::write(w, snapshot.*(f.member))),
         ...);
      },
      Record<UiSnapshot>::fields);
  w.end_object();
}

}  // namespace bv::json
