/*
 * Maps the progress of a firmware update to and from JSON as a tagged union. The phase name goes
 * under "phase" and the phase's data under "detail"; three phases have a record of their own here,
 * which the union's table builds on.
 */
#include "bv/core/ota_progress_json.hpp"

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using namespace bv::core;
namespace op = bv::core::ota_phase;

constexpr auto kTransferring =
    record<op::Transferring>("struct variant OtaProgress::Transferring",
                             field<&op::Transferring::sent>("sent"),
                             field<&op::Transferring::total>("total"));

// A finished update has the form {"phase": "done", "detail": {"durationMs": 1200}}.
constexpr auto kDone = record<op::Done>("struct variant OtaProgress::Done",
                                        field<&op::Done::durationMs>("durationMs"));

constexpr auto kFailed = record<op::Failed>("struct variant OtaProgress::Failed",
                                            field<&op::Failed::message>("message"));

// Each pair holds the JSON name and the variant's name. No types are given, so the order must
// follow the alternatives of the union. Preparing, verifying and rebooting have no record above.
constexpr auto kOtaProgress = tagged<OtaProgress>(
    "OtaProgress", "phase", "detail",
    {{"preparing", "Preparing"},
     {"transferring", "Transferring"},
     {"verifying", "Verifying"},
     {"rebooting", "Rebooting"},
     {"done", "Done"},
     {"failed", "Failed"}});

}  // namespace

Result<op::Transferring> Codec<op::Transferring>::read(const Value& v) { return kTransferring.read(v); }
void Codec<op::Transferring>::write(Writer& w, const op::Transferring& t) { kTransferring.write(w, t); }
Result<op::Done> Codec<op::Done>::read(const Value& v) { return kDone.read(v); }
void Codec<op::Done>::write(Writer& w, const op::Done& d) { kDone.write(w, d); }
Result<op::Failed> Codec<op::Failed>::read(const Value& v) { return kFailed.read(v); }
void Codec<op::Failed>::write(Writer& w, const op::Failed& f) { kFailed.write(w, f); }
Result<OtaProgress> Codec<OtaProgress>::read(const Value& v) { return kOtaProgress.read(v); }
void Codec<OtaProgress>::write(Writer& w, const OtaProgress& p) { kOtaProgress.write(w, p); }

}  // namespace bv::json
