#include "bv/telemetry/iracing/sdk.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bytes.hpp"

namespace bv::telemetry::iracing {
namespace {

std::int32_t i32_at(Bytes memory, std::size_t offset) {
  return read_le<std::int32_t>(memory, offset).value_or(0);
}

std::size_t entry_offset(std::size_t index) { return kBufferTableOffset + kBufferEntrySize * index; }

bool known_type(std::int32_t code) { return code >= 0 && code <= 5; }

std::size_t type_size(VarType type) {
  switch (type) {
    case VarType::Char:
    case VarType::Bool: return 1;
    case VarType::Int:
    case VarType::BitField:
    case VarType::Float: return 4;
    case VarType::Double: return 8;
  }
  return 0;
}

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0F; }

// Truncated toward zero, saturating at the 32-bit range; not finite: 0.
std::int32_t saturate_to_i32(double v) {
  if (!std::isfinite(v)) return 0;
  const double t = std::trunc(v);
  if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(t);
}

}  // namespace

std::optional<SdkHeader> parse_header(Bytes memory) {
  if (memory.size() < kHeaderSize) return std::nullopt;
  SdkHeader h;
  h.version = i32_at(memory, 0);
  h.status = i32_at(memory, 4);
  h.tick_rate = i32_at(memory, 8);
  h.session_info_update = i32_at(memory, 12);
  h.session_info_length = static_cast<std::uint32_t>(std::max(i32_at(memory, 16), 0));
  h.session_info_offset = static_cast<std::uint32_t>(std::max(i32_at(memory, 20), 0));
  h.num_vars = std::max(i32_at(memory, 24), 0);
  h.var_header_offset = i32_at(memory, 28);
  h.num_buffers = i32_at(memory, 32);
  h.row_length = std::max(i32_at(memory, 36), 0);
  if (h.var_header_offset < static_cast<std::int32_t>(kHeaderSize)) return std::nullopt;
  if (h.num_buffers < 1) return std::nullopt;
  if (h.num_vars < 1 || h.num_vars > 10000) return std::nullopt;
  if (h.version < 1 || h.version > 99) return std::nullopt;
  if (h.row_length < 1 || h.row_length > 65536) return std::nullopt;
  h.num_buffers = std::min<std::int32_t>(h.num_buffers, kMaxBuffers);
  return h;
}

std::optional<BufferChoice> latest_buffer(Bytes memory, const SdkHeader& header) {
  std::optional<BufferChoice> best;
  const auto count = static_cast<std::size_t>(std::clamp<std::int32_t>(header.num_buffers, 0, kMaxBuffers));
  const auto row_length = static_cast<std::size_t>(std::max(header.row_length, 0));
  for (std::size_t i = 0; i < count; ++i) {
    const auto tick = read_le<std::int32_t>(memory, entry_offset(i));
    const auto offset = read_le<std::int32_t>(memory, entry_offset(i) + 4);
    if (!tick || !offset) break;
    const auto row_offset = static_cast<std::size_t>(std::max(*offset, 0));
    if (row_offset > memory.size() || memory.size() - row_offset < row_length) continue;
    if (!best || *tick > best->tick) best = BufferChoice{i, *tick, row_offset};
  }
  return best;
}

std::int32_t buffer_tick(Bytes memory, std::size_t index) {
  if (index >= kMaxBuffers) return 0;
  return read_le<std::int32_t>(memory, entry_offset(index)).value_or(0);
}

VarMap parse_var_headers(Bytes memory, const SdkHeader& header) {
  VarMap vars;
  if (header.var_header_offset < 0) return vars;
  const auto base = static_cast<std::size_t>(header.var_header_offset);
  const auto count = static_cast<std::size_t>(std::max(header.num_vars, 0));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = base + kVarHeaderSize * i;
    if (at > memory.size() || memory.size() - at < kVarHeaderSize) break;
    const std::int32_t type = i32_at(memory, at);
    const std::int32_t offset = i32_at(memory, at + 4);
    if (!known_type(type)) continue;
    const auto* name_bytes = reinterpret_cast<const char*>(memory.data() + at + 16);
    const std::size_t name_length = std::find(name_bytes, name_bytes + kVarNameSize, '\0') - name_bytes;
    if (name_length == 0) continue;
    vars.try_emplace(std::string(name_bytes, name_length), VarDesc{static_cast<VarType>(type), offset});
  }
  return vars;
}

const VarDesc* Row::find(std::string_view name) const {
  auto it = vars_->find(std::string(name));
  return it == vars_->end() ? nullptr : &it->second;
}

bool Row::inside(const VarDesc& d, std::size_t size) const {
  if (d.offset < 0) return false;
  const auto offset = static_cast<std::size_t>(d.offset);
  return offset <= bytes_.size() && bytes_.size() - offset >= size;
}

std::optional<float> Row::f32(std::string_view name) const {
  const VarDesc* d = find(name);
  if (d == nullptr) return std::nullopt;
  const std::size_t size = type_size(d->type);
  const bool in = inside(*d, size);
  const auto at = static_cast<std::size_t>(std::max(d->offset, 0));
  switch (d->type) {
    case VarType::Int: return in ? static_cast<float>(*read_le<std::int32_t>(bytes_, at)) : 0.0F;
    case VarType::Float: return in ? finite_or_zero(*read_le<float>(bytes_, at)) : 0.0F;
    case VarType::Double: {
      if (!in) return 0.0F;
      const double v = *read_le<double>(bytes_, at);
      // A finite double beyond the 32-bit range narrows to an infinity: also 0.
      return std::isfinite(v) ? finite_or_zero(static_cast<float>(v)) : 0.0F;
    }
    default: return std::nullopt;
  }
}

std::optional<std::int32_t> Row::i32(std::string_view name) const {
  const VarDesc* d = find(name);
  if (d == nullptr) return std::nullopt;
  const bool in = inside(*d, type_size(d->type));
  const auto at = static_cast<std::size_t>(std::max(d->offset, 0));
  switch (d->type) {
    case VarType::Char:
    case VarType::Bool:
      if (!in) return std::nullopt;
      return static_cast<std::int32_t>(*read_le<std::uint8_t>(bytes_, at));
    case VarType::Int:
    case VarType::BitField: return in ? *read_le<std::int32_t>(bytes_, at) : 0;
    case VarType::Float: return in ? saturate_to_i32(*read_le<float>(bytes_, at)) : 0;
    case VarType::Double: return in ? saturate_to_i32(*read_le<double>(bytes_, at)) : 0;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Row::bits(std::string_view name) const {
  const VarDesc* d = find(name);
  if (d == nullptr || d->type != VarType::BitField) return std::nullopt;
  if (!inside(*d, 4)) return 0U;
  return *read_le<std::uint32_t>(bytes_, static_cast<std::size_t>(d->offset));
}

std::optional<bool> Row::boolean(std::string_view name) const {
  const VarDesc* d = find(name);
  if (d == nullptr) return std::nullopt;
  const bool in = inside(*d, type_size(d->type));
  const auto at = static_cast<std::size_t>(std::max(d->offset, 0));
  switch (d->type) {
    case VarType::Char:
    case VarType::Bool:
      if (!in) return std::nullopt;
      return *read_le<std::uint8_t>(bytes_, at) != 0;
    case VarType::Int:
    case VarType::BitField: return in && *read_le<std::uint32_t>(bytes_, at) != 0;
    default: return std::nullopt;
  }
}

core::CarLocation location_from_row(const Row& row) {
  const std::int32_t surface = row.i32("PlayerTrackSurface").value_or(3);
  const bool pit_road = row.boolean("OnPitRoad").value_or(false);
  const bool garage = row.boolean("IsInGarage").value_or(false);
  if (garage || surface == 1) return core::CarLocation::garage;
  if (pit_road || surface == 2) return core::CarLocation::pitLane;
  if (surface == -1) return core::CarLocation::unknown;
  if (surface == 0) return core::CarLocation::offTrack;
  return core::CarLocation::track;
}

core::SessionState session_from_row(const Row& row) {
  if (row.boolean("IsReplayPlaying").value_or(false)) return core::SessionState::replay;
  switch (row.i32("SessionState").value_or(-1)) {
    case 1: return core::SessionState::loading;
    case 2:
    case 3: return core::SessionState::practice;
    case 4: return core::SessionState::race;
    case 5:
    case 6: return core::SessionState::finished;
    default:
      return row.boolean("IsOnTrack").value_or(false) ? core::SessionState::practice
                                                      : core::SessionState::off;
  }
}

core::TelemetryFrame frame_from_row(const Row& row, const core::SessionIdentity& identity,
                                    std::uint64_t timestamp_ms, std::uint64_t packet_id,
                                    float steering_range, bool negate_steering, bool negate_lateral) {
  core::TelemetryFrame f;
  f.timestampMs = timestamp_ms;
  f.packetId = packet_id;
  f.speedKmh = std::max(row.f32("Speed").value_or(0.0F), 0.0F) * 3.6F;
  f.rpm = row.f32("RPM").value_or(0.0F);
  f.maxRpm = 0.0F;
  f.gear = static_cast<std::int8_t>(std::clamp(row.i32("Gear").value_or(0), -1, 20));
  f.throttle = std::clamp(row.f32("Throttle").value_or(0.0F), 0.0F, 1.0F);
  f.brake = std::clamp(row.f32("Brake").value_or(0.0F), 0.0F, 1.0F);
  f.clutch = std::clamp(row.f32("Clutch").value_or(0.0F), 0.0F, 1.0F);

  const float range = steering_range > 0.05F ? steering_range : 4.0F;
  const float steering = std::clamp(row.f32("SteeringWheelAngle").value_or(0.0F) / range, -1.0F, 1.0F);
  f.steering = negate_steering ? -steering : steering;
  const float lat = row.f32("LatAccel").value_or(0.0F) / kGravity;
  f.latG = negate_lateral ? -lat : lat;
  f.longG = row.f32("LongAccel").value_or(0.0F) / kGravity;
  if (auto v = row.f32("VertAccel")) f.vertG = *v / kGravity;

  f.session = session_from_row(row);
  f.location = location_from_row(row);
  if (auto warnings = row.bits("EngineWarnings")) f.engineRunning = (*warnings & 0x08U) == 0;
  if (auto drs = row.boolean("DRS_Status")) f.drsActive = *drs;

  f.identity = identity;
  f.environment.rain = row.f32("Precipitation");
  f.environment.ambientTempC = row.f32("AirTemp");
  f.environment.trackTempC = row.f32("TrackTempCrew");
  if (!f.environment.trackTempC) f.environment.trackTempC = row.f32("TrackTemp");
  return f;
}

}  // namespace bv::telemetry::iracing
