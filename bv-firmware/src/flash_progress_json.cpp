/*
 * Defines the JSON form of flashing progress and of the recovery steps. Constant tables tie each
 * JSON key to a struct member, and the codec functions forward to them, so reading and writing
 * share one description. A progress value names its phase under "phase" and carries that phase's
 * data under "detail". The same phase table also answers phase_name, which keeps the names it
 * returns equal to those in the JSON.
 */
#include "bv/firmware/flash_progress_json.hpp"

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using bv::firmware::FlashProgress;
using bv::firmware::RecoveryStep;
namespace fp = bv::firmware::flash_progress;

constexpr auto kDetected =
    record<fp::Detected>("struct variant FlashProgress::Detected",
                         field<&fp::Detected::chip>("chip"), field<&fp::Detected::mac>("mac"));
// Both counts are bytes of the image as supplied: the loader caps `written` at the image size, so
// the 0xFF padding is never counted.
constexpr auto kWriting =
    record<fp::Writing>("struct variant FlashProgress::Writing",
                        field<&fp::Writing::written>("written"), field<&fp::Writing::total>("total"));
// The flasher sends this with `verified` at 0, because the check is a single MD5 request with no
// steps in between.
constexpr auto kVerifying = record<fp::Verifying>("struct variant FlashProgress::Verifying",
                                                  field<&fp::Verifying::verified>("verified"),
                                                  field<&fp::Verifying::total>("total"));
// `durationMs` is in whole milliseconds. `resetByHand` is true when the loader could not reset the
// board itself, and it is the one field here wrapped in `defaulted`.
constexpr auto kDone =
    record<fp::Done>("struct variant FlashProgress::Done", field<&fp::Done::durationMs>("durationMs"),
                     defaulted(field<&fp::Done::resetByHand>("resetByHand")));
// `message` is the sentence meant for the user, not the technical text.
constexpr auto kFailed =
    record<fp::Failed>("struct variant FlashProgress::Failed",
                       field<&fp::Failed::message>("message"), field<&fp::Failed::recovery>("recovery"));

// The order of the rows matters: phase_name uses the numeric value of a Phase as the index into
// this table, so a row that is moved or inserted must be matched in the enum.
constexpr auto kFlashProgress = tagged<FlashProgress>("FlashProgress", "phase", "detail",
                                                      {{"connecting", "Connecting"},
                                                       {"detected", "Detected"},
                                                       {"erasing", "Erasing"},
                                                       {"writing", "Writing"},
                                                       {"verifying", "Verifying"},
                                                       {"rebooting", "Rebooting"},
                                                       {"done", "Done"},
                                                       {"failed", "Failed"}});

constexpr auto kRecoveryStep = record<RecoveryStep>(
    "struct RecoveryStep", field<&RecoveryStep::number>("number"),
    field<&RecoveryStep::instruction>("instruction"), field<&RecoveryStep::detail>("detail"));

}  // namespace

Result<fp::Detected> Codec<fp::Detected>::read(const Value& v) { return kDetected.read(v); }
void Codec<fp::Detected>::write(Writer& w, const fp::Detected& d) { kDetected.write(w, d); }
Result<fp::Writing> Codec<fp::Writing>::read(const Value& v) { return kWriting.read(v); }
void Codec<fp::Writing>::write(Writer& w, const fp::Writing& d) { kWriting.write(w, d); }
Result<fp::Verifying> Codec<fp::Verifying>::read(const Value& v) { return kVerifying.read(v); }
void Codec<fp::Verifying>::write(Writer& w, const fp::Verifying& d) { kVerifying.write(w, d); }
Result<fp::Done> Codec<fp::Done>::read(const Value& v) { return kDone.read(v); }
void Codec<fp::Done>::write(Writer& w, const fp::Done& d) { kDone.write(w, d); }
Result<fp::Failed> Codec<fp::Failed>::read(const Value& v) { return kFailed.read(v); }
void Codec<fp::Failed>::write(Writer& w, const fp::Failed& d) { kFailed.write(w, d); }
Result<FlashProgress> Codec<FlashProgress>::read(const Value& v) { return kFlashProgress.read(v); }
void Codec<FlashProgress>::write(Writer& w, const FlashProgress& p) { kFlashProgress.write(w, p); }
Result<RecoveryStep> Codec<RecoveryStep>::read(const Value& v) { return kRecoveryStep.read(v); }
void Codec<RecoveryStep>::write(Writer& w, const RecoveryStep& s) { kRecoveryStep.write(w, s); }

}  // namespace bv::json

namespace bv::firmware {

// The table sits in the unnamed namespace inside bv::json, so it can be reached by this name only
// from within this source file. The phase must be one of the declared enumerators, as its value is
// used directly as an index.
std::string_view phase_name(FlashProgress::Phase phase) {
  return json::kFlashProgress.tag_of(static_cast<std::size_t>(phase));
}

// The json:: prefix is needed: without it the call would choose this same function and recurse
// without end.
std::string to_compact(const FlashProgress& progress) { return json::to_compact(progress); }

std::string to_compact(const std::vector<RecoveryStep>& steps) { return json::to_compact(steps); }

}  // namespace bv::firmware
