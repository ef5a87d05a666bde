/*
 * Builds compile-time tables that tie JSON keys to struct members, and lets each codec's read and
 * write forward to the same table, so both directions agree on the keys. The tables are local to
 * this translation unit and are reached only through the codecs.
 */
#include "sample_records.hpp"

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using namespace sample;

// Names pair with enumerators by position, so they must keep the enum's order: "off" is third and
// reads as Colour::Off.
constexpr auto kColour = enumeration<Colour>({"red", "greenBlue", "off"});

constexpr auto kLimits =
    record<Limits>("struct Limits", field<&Limits::low>("low"), field<&Limits::high>("high"));

constexpr auto kLinear =
    record<Linear>("struct variant Shape::Linear", field<&Linear::max_speed>("maxSpeed"));

constexpr auto kPoints =
    record<Points>("struct variant Shape::Points", field<&Points::points>("points"));

// The pairs follow the order of the variant's alternatives: "none" is third and selects Unit.
constexpr auto kShape = tagged<Shape>("Shape", "mode", "config",
                                      {{"linear", "Linear"}, {"points", "Points"}, {"none", "None"}});

// Only offset is defaulted: a salvaging read that meets "fast" there keeps the record with -3,
// while a bad "enabled" costs the whole record. The label needs no wrapper, as its optional type
// already allows absence.
constexpr auto kSample = record<Sample>(
    "struct Sample", field<&Sample::enabled>("enabled"), field<&Sample::timeout_ms>("timeoutMs"),
    field<&Sample::scale>("scale"), field<&Sample::colour>("colour"),
    field<&Sample::limits>("limits"), field<&Sample::shape>("shape"),
    field<&Sample::label>("label"), defaulted(field<&Sample::offset>("offset")));

}  // namespace

Result<Colour> Codec<Colour>::read(const Value& v) { return kColour.read(v); }
void Codec<Colour>::write(Writer& w, const Colour& c) { kColour.write(w, c); }
Result<Limits> Codec<Limits>::read(const Value& v) { return kLimits.read(v); }
void Codec<Limits>::write(Writer& w, const Limits& l) { kLimits.write(w, l); }
Result<Linear> Codec<Linear>::read(const Value& v) { return kLinear.read(v); }
void Codec<Linear>::write(Writer& w, const Linear& l) { kLinear.write(w, l); }
Result<Points> Codec<Points>::read(const Value& v) { return kPoints.read(v); }
void Codec<Points>::write(Writer& w, const Points& p) { kPoints.write(w, p); }
Result<Shape> Codec<Shape>::read(const Value& v) { return kShape.read(v); }
void Codec<Shape>::write(Writer& w, const Shape& s) { kShape.write(w, s); }
Result<Sample> Codec<Sample>::read(const Value& v) { return kSample.read(v); }
void Codec<Sample>::write(Writer& w, const Sample& s) { kSample.write(w, s); }

}  // namespace bv::json
