#include "bv/telemetry/lmu/plugin_setup_json.hpp"

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using bv::telemetry::lmu::PluginStatus;
using bv::telemetry::lmu::SetupStep;

constexpr auto kSetupStep = record<SetupStep>(
    "struct SetupStep", field<&SetupStep::id>("id"), field<&SetupStep::title>("title"),
    field<&SetupStep::detail>("detail"), field<&SetupStep::satisfied>("satisfied"),
    field<&SetupStep::fixable>("fixable"));

constexpr auto kPluginStatus = record<PluginStatus>(
    "struct PluginStatus", field<&PluginStatus::installPath>("installPath"),
    field<&PluginStatus::steps>("steps"), field<&PluginStatus::ready>("ready"),
    field<&PluginStatus::downloadUrl>("downloadUrl"));

}  // namespace

Result<SetupStep> Codec<SetupStep>::read(const Value& v) { return kSetupStep.read(v); }
void Codec<SetupStep>::write(Writer& w, const SetupStep& s) { kSetupStep.write(w, s); }
Result<PluginStatus> Codec<PluginStatus>::read(const Value& v) { return kPluginStatus.read(v); }
void Codec<PluginStatus>::write(Writer& w, const PluginStatus& s) { kPluginStatus.write(w, s); }

}  // namespace bv::json
