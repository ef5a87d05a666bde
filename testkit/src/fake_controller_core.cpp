/*
 * Plays the device end of the controller protocol in memory: received bytes go in, framed replies
 * come out, and what was seen stays behind for a test to inspect. on_bytes decodes the input,
 * offers each message to an optional responder and otherwise asks default_reaction, which answers
 * from the options and also updates them when a message sets configuration or Wi-Fi. begin_session
 * resets the decoder and the handshake flag, while fan levels and a partly received firmware image
 * carry over. fan_stop_fault separately judges a list of recorded fan frames.
 */
#include "bv/testkit/fake_controller_core.hpp"

#include "bv/core/digest.hpp"

#include <algorithm>
#include <type_traits>

namespace bv::testkit {

// Returns a description of the fault, or nullopt if the fans stopped and stayed stopped. Nonzero
// frames between since and the first zero frame are tolerated. The frames must be in order of
// arrival. An empty list ends at the "no zero fan frame" answer, so frames.back() further down has
// a frame to read.
std::optional<std::string> fan_stop_fault(const std::vector<FanFrame>& frames,
                                          std::chrono::steady_clock::time_point since,
                                          std::chrono::milliseconds settle) {
  const auto from = std::find_if(frames.begin(), frames.end(), [&](const FanFrame& f) { return f.at >= since; });
  const auto zero = std::find_if(from, frames.end(), [](const FanFrame& f) { return f.zero(); });
  if (zero == frames.end()) return "no zero fan frame came";
  const auto us = [&](const FanFrame& f) {
    return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(f.at - zero->at).count());
  };
  for (auto later = zero; later != frames.end(); ++later) {
    if (!later->zero()) {
      return "a frame " + us(*later) + " us after the zero frame sets " + std::to_string(later->levels[0]) + "/" +
             std::to_string(later->levels[1]);
    }
  }
  // Silence does not prove a stop, so frames must keep coming for settle. With settle at 500 ms
  // and the zero frame at 1000 ms, a last frame at 1400 ms is a fault and one at 1500 ms passes.
  if (frames.back().at - zero->at < settle) return "the last frame came only " + us(frames.back()) + " us after the zero frame";
  return std::nullopt;
}

FakeControllerCore::FakeControllerCore(FakeControllerOptions options)
    : options_(std::move(options)) {}

void FakeControllerCore::begin_session() {
  // A fresh decoder keeps a half-received frame of the old session from being joined to the first
  // bytes of the new one.
  decoder_ = protocol::FrameDecoder{};
  handshake_answered_ = false;
}

std::vector<std::uint8_t> FakeControllerCore::frame(const protocol::Message& message) {
  auto encoded = protocol::encode(message);
  // An empty vector stands for a message that could not be encoded; on_bytes then sends nothing
  // for it.
  if (!encoded) return {};
  return std::move(*encoded);
}

protocol::Message FakeControllerCore::status() const {
  protocol::Status s;
  s.uptime_ms = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                            started_)
          .count());
  s.applied_left = applied_[0];
  s.applied_right = applied_[1];
  s.last_seq = last_seq_;
  s.flags = 0;
  s.reset_reason = 1;  // power-on
  s.free_heap = 187'000;
  if ((options_.identity.device_features & protocol::kFeatureSixOutputs) != 0) {
    return protocol::StatusMulti{s, {applied_[2], applied_[3], applied_[4], applied_[5]}};
  }
  return s;
}

CoreOutput FakeControllerCore::on_bytes(std::span<const std::uint8_t> bytes,
                                        std::chrono::steady_clock::time_point arrived) {
  CoreOutput out;
  out.delay = options_.reply_delay;
  for (const auto& message : decoder_.push(bytes)) {
    // Recorded before any reaction, so a message whose replies are dropped still shows up here.
    received_.push_back(message);
    if (const auto* multi = std::get_if<protocol::FanSetMulti>(&message)) {
      fan_frames_.push_back({arrived, multi->outputs});
    } else if (const auto* two = std::get_if<protocol::FanSet>(&message)) {
      // Padding to six outputs lets both message kinds share one record. The levels are kept as
      // requested; clamping affects applied_ alone.
      fan_frames_.push_back({arrived, {two->left, two->right, 0, 0, 0, 0}});
    }
    std::optional<Reaction> reaction;
    if (responder_) reaction = responder_(message);
    // A responder's reaction replaces the default one entirely, including its state changes: a
    // FanSet it answers leaves applied_ untouched.
    if (!reaction) reaction = default_reaction(message);
    for (const auto& reply : reaction->replies) {
      // drop_next_ counts replies, not messages, and is used up only while answering is on. With
      // drop_next_ at 2, three replies lose the first two and send the third.
      if (!options_.answering || drop_next_ > 0) {
        if (options_.answering) --drop_next_;
        ++dropped_;
        continue;
      }
      if (std::holds_alternative<protocol::HelloAck>(reply)) handshake_answered_ = true;
      auto bytes_out = frame(reply);
      if (!bytes_out.empty()) out.frames.push_back(std::move(bytes_out));
    }
    out.close_after = out.close_after || reaction->close_after;
  }
  return out;
}

Reaction FakeControllerCore::default_reaction(const protocol::Message& message) {
  using namespace protocol;
  Reaction r;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Hello>) {
          switch (options_.handshake) {
            case HandshakeMode::Answer: {
              const auto& id = options_.identity;
              r.replies.push_back(HelloAck{id.protocol_version, id.device_features,
                                           id.firmware_version, id.hardware_version, id.device_id,
                                           id.chip});
              break;
            }
            case HandshakeMode::RefuseProtocol:
              r.replies.push_back(Error{ErrorMsg{1, "unsupported protocol version"}});
              break;
            case HandshakeMode::Ignore:
              break;
          }
        } else if constexpr (std::is_same_v<M, Heartbeat>) {
          if (options_.echo_heartbeats) {
            HeartbeatAck ack;
            ack.host_time_ms = m.host_time_ms;
            ack.seq = m.seq;
            r.replies.push_back(ack);
          }
        } else if constexpr (std::is_same_v<M, FanSet>) {
          // A two-output command also switches outputs 2 to 5 off.
          applied_ = {std::min(m.left, kMaxFanLevel), std::min(m.right, kMaxFanLevel), 0, 0, 0, 0};
          last_seq_ = m.seq;
        } else if constexpr (std::is_same_v<M, FanSetMulti>) {
          for (std::size_t i = 0; i < 6; ++i) applied_[i] = std::min(m.outputs[i], kMaxFanLevel);
          last_seq_ = m.seq;
        } else if constexpr (std::is_same_v<M, GetConfig>) {
          r.replies.push_back(Config{options_.config});
        } else if constexpr (std::is_same_v<M, SetConfig>) {
          options_.config = static_cast<const DeviceConfigMsg&>(m);
          r.replies.push_back(ConfigAck{options_.config});
        } else if constexpr (std::is_same_v<M, GetWifiState>) {
          r.replies.push_back(options_.wifi);
        } else if constexpr (std::is_same_v<M, WifiScan>) {
          r.replies.push_back(WifiScanResult{options_.wifi_networks});
        } else if constexpr (std::is_same_v<M, SetWifi>) {
          options_.wifi = WifiState{core::WifiConnState::Connected, -52, {192, 168, 1, 77}, m.ssid};
          r.replies.push_back(options_.wifi);
        } else if constexpr (std::is_same_v<M, ForgetWifi>) {
          options_.wifi = WifiState{core::WifiConnState::Disabled, 0, {0, 0, 0, 0}, ""};
          r.replies.push_back(options_.wifi);
        } else if constexpr (std::is_same_v<M, SelfTest>) {
          r.replies.push_back(SelfTestResult{options_.self_test_passed, options_.self_test_checked});
        } else if constexpr (std::is_same_v<M, OtaBegin>) {
          ota_image_.clear();
          ota_verified_ = false;
          if ((options_.identity.device_features & kFeatureOta) == 0) {
            // Forgetting the request makes later chunks fail the ota_begin_ test below.
            ota_begin_.reset();
            r.replies.push_back(OtaAck{0, 1, 0});
          } else {
            ota_begin_ = m;
            r.replies.push_back(OtaAck{0, 0, 0});
          }
        } else if constexpr (std::is_same_v<M, OtaChunk>) {
          const auto held = static_cast<std::uint32_t>(ota_image_.size());
          // Chunks must arrive without gaps or repeats. With 1024 bytes held, 512 bytes at offset
          // 1024 are acknowledged as 1536; the same chunk sent again gets 1536 with a 1 in the
          // second field.
          if (ota_begin_ && m.offset == held) {
            ota_image_.insert(ota_image_.end(), m.data.begin(), m.data.end());
            r.replies.push_back(OtaAck{static_cast<std::uint32_t>(ota_image_.size()), 0, 0});
          } else {
            r.replies.push_back(OtaAck{held, 1, 0});
          }
        } else if constexpr (std::is_same_v<M, OtaEnd>) {
          const auto held = static_cast<std::uint32_t>(ota_image_.size());
          // The size is compared first, so the digest is computed only for an image of the
          // announced length.
          ota_verified_ = ota_begin_ && ota_begin_->total_size == held &&
                          ota_begin_->sha256 == core::sha256(ota_image_);
          r.replies.push_back(OtaAck{held, static_cast<std::uint16_t>(ota_verified_ ? 0 : 2), 0});
        }
      },
      message);
  return r;
}

}  // namespace bv::testkit
