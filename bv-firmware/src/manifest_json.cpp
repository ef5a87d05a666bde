/*
 * Maps the firmware manifest and the update status to and from JSON. One constant table per type
 * pairs members with their JSON names, and the Codec functions for that type read and write
 * through the same table, so both directions agree on the names. read_manifest and to_compact are
 * the text-level entry points on top of them.
 */
#include "bv/firmware/manifest_json.hpp"

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using bv::firmware::FirmwareManifest;
using bv::firmware::FirmwareRelease;
using bv::firmware::UpdateStatus;
namespace us = bv::firmware::update_status;

using R = FirmwareRelease;
// The quoted names are the JSON format and the member pointers are the C++ side: renaming a member
// leaves the format alone, while changing a string breaks manifests already written. `mandatory`
// is the only field wrapped in defaulted().
constexpr auto kFirmwareRelease = record<R>(
    "struct FirmwareRelease", field<&R::version>("version"), field<&R::channel>("channel"),
    field<&R::chip>("chip"), field<&R::hardware>("hardware"), field<&R::url>("url"),
    field<&R::sha256>("sha256"), field<&R::sizeBytes>("sizeBytes"),
    field<&R::releasedAt>("releasedAt"), field<&R::changelog>("changelog"),
    field<&R::protocolVersion>("protocolVersion"), defaulted(field<&R::mandatory>("mandatory")));

constexpr auto kFirmwareManifest = record<FirmwareManifest>(
    "struct FirmwareManifest", field<&FirmwareManifest::releases>("releases"));

// Describes only what this state carries. The name that tells the states apart belongs to
// kUpdateStatus, so it must not be added as a field here.
constexpr auto kUpToDate = record<us::UpToDate>("struct variant UpdateStatus::UpToDate",
                                                field<&us::UpToDate::current>("current"));

constexpr auto kAhead =
    record<us::Ahead>("struct variant UpdateStatus::Ahead", field<&us::Ahead::current>("current"),
                      field<&us::Ahead::latest>("latest"));

using A = us::UpdateAvailable;
// The url, digest, size and changelog are copied from the offered release, but `mandatory` is
// worked out by FirmwareManifest::status over several releases and can differ from the offered
// release's own flag.
constexpr auto kUpdateAvailable = record<A>(
    "struct variant UpdateStatus::UpdateAvailable", field<&A::current>("current"),
    field<&A::available>("available"), field<&A::mandatory>("mandatory"), field<&A::url>("url"),
    field<&A::sha256>("sha256"), field<&A::sizeBytes>("sizeBytes"),
    field<&A::changelog>("changelog"));

// Each pair joins a JSON tag to a variant name, so a new state needs a pair here as well as its
// own record and Codec if it carries data. Unknown carries none and has neither.
constexpr auto kUpdateStatus = tagged<UpdateStatus>("UpdateStatus", "state", "detail",
                                                    {{"upToDate", "UpToDate"},
                                                     {"ahead", "Ahead"},
                                                     {"updateAvailable", "UpdateAvailable"},
                                                     {"unknown", "Unknown"}});

}  // namespace

// The tables are private to this translation unit, so other code reaches them through these Codec
// members. Each one only forwards; a change to the format belongs in the table.
Result<FirmwareRelease> Codec<FirmwareRelease>::read(const Value& v) { return kFirmwareRelease.read(v); }
void Codec<FirmwareRelease>::write(Writer& w, const FirmwareRelease& r) { kFirmwareRelease.write(w, r); }
Result<FirmwareManifest> Codec<FirmwareManifest>::read(const Value& v) {
  return kFirmwareManifest.read(v);
}
void Codec<FirmwareManifest>::write(Writer& w, const FirmwareManifest& m) {
  kFirmwareManifest.write(w, m);
}
Result<us::UpToDate> Codec<us::UpToDate>::read(const Value& v) { return kUpToDate.read(v); }
void Codec<us::UpToDate>::write(Writer& w, const us::UpToDate& s) { kUpToDate.write(w, s); }
Result<us::Ahead> Codec<us::Ahead>::read(const Value& v) { return kAhead.read(v); }
void Codec<us::Ahead>::write(Writer& w, const us::Ahead& s) { kAhead.write(w, s); }
Result<A> Codec<A>::read(const Value& v) { return kUpdateAvailable.read(v); }
void Codec<A>::write(Writer& w, const A& s) { kUpdateAvailable.write(w, s); }
Result<UpdateStatus> Codec<UpdateStatus>::read(const Value& v) { return kUpdateStatus.read(v); }
void Codec<UpdateStatus>::write(Writer& w, const UpdateStatus& s) { kUpdateStatus.write(w, s); }

}  // namespace bv::json

namespace bv::firmware {

// Versions come through as text and are not judged here. A release with an unreadable version
// therefore does not show up as a problem until latest_for passes over it.
json::Result<FirmwareManifest> read_manifest(std::string_view text) {
  return json::from_text<FirmwareManifest>(text);
}

// The json:: qualifier is needed: a bare to_compact(status) would find this same function and call
// itself without end.
std::string to_compact(const UpdateStatus& status) { return json::to_compact(status); }

}  // namespace bv::firmware
