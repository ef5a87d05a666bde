/*
 * Maps a fan output to and from JSON as the keys "left", "right" and "extra", one table serving
 * both directions.
 */
#include "bv/core/fan_output_json.hpp"

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using O = bv::core::FanOutput;

constexpr auto kFanOutput = record<O>("struct FanOutput", field<&O::left>("left"),
                                      field<&O::right>("right"), field<&O::extra>("extra"));

}  // namespace

Result<O> Codec<O>::read(const Value& v) { return kFanOutput.read(v); }
void Codec<O>::write(Writer& w, const O& o) { kFanOutput.write(w, o); }

}  // namespace bv::json
