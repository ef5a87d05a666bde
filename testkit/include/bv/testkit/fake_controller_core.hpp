#pragma once
// The protocol side of the fake Borvane controller, independent of what carries the bytes: it
// decodes what the host sends with the real frame decoder and answers like the firmware does.
// `FakeController` (fake_controller.hpp) puts it behind a loopback TCP listener or a
// pseudo-terminal; a fake Bluetooth peripheral can feed it GATT writes the same way.
//
// Default answers:
//   Hello        -> HelloAck with `identity` (see `HandshakeMode` for the alternatives)
//   Heartbeat    -> HeartbeatAck with the same host time and sequence number
//   GetConfig    -> Config (the current configuration); SetConfig -> ConfigAck (stored)
//   GetWifiState -> WifiState; WifiScan -> WifiScanResult with `wifi_networks`;
//   SetWifi      -> WifiState connected to that SSID; ForgetWifi -> WifiState disabled
//   SelfTest     -> SelfTestResult with `self_test_passed` of `self_test_checked`
//   FanSet, FanSetMulti -> no answer; the levels become the applied levels of `status()`
//   OtaBegin     -> OtaAck result 0 when `identity` has the OTA feature, else 1
//   OtaChunk     -> OtaAck result 0 when its offset is the next expected byte, else 1 (with the
//                   bytes held so far, so the host resumes)
//   OtaEnd       -> OtaAck result 0 when the image matches the announced SHA-256, else 2
//   Reboot and everything else -> no answer
// A `Responder` set by the test is asked first and can replace any of these.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bv/core/device_config.hpp"
#include "bv/core/device_wifi.hpp"
#include "bv/protocol/frame_codec.hpp"
#include "bv/protocol/message.hpp"

namespace bv::testkit {

// What the fake says about itself in its HelloAck.
struct FakeIdentity {
  std::uint16_t protocol_version = protocol::kProtocolVersion;
  std::uint16_t device_features = protocol::kFeatureOta | protocol::kFeatureSixOutputs;  // 0x0012
  std::string firmware_version = "1.4.2";
  std::string hardware_version = "rev-c";
  std::string device_id = "BV-FAKE-0001";
  std::string chip = "ESP32-S3";
};

enum class HandshakeMode {
  Answer,          // HelloAck with the identity
  Ignore,          // no reply at all (a device that is not a Borvane controller)
  RefuseProtocol,  // Error with code 1: the controller does not speak the host's protocol
};

// What the controller does about one received message.
struct Reaction {
  std::vector<protocol::Message> replies;
  bool close_after = false;  // drop the connection once the replies are out
};

// One fan frame as it arrived: when (as its carrier tells, see `FakeController`), and its six
// levels as sent (a two-fan FanSet with the four extra channels at 0).
struct FanFrame {
  std::chrono::steady_clock::time_point at;
  std::array<std::uint16_t, 6> levels{};
  bool zero() const { return levels == std::array<std::uint16_t, 6>{}; }
};

// What keeps the fan frames from `since` on from being a stop of the fans, or nothing when they
// are one: a frame with every level at 0, only such frames after it, and the last one (the
// link's closing frame, right before the close) at least `settle` after the first. Over TCP the
// times are the kernel's arrivals; a zero frame read together with the last frame has that
// frame's time, which only a close that came too soon (or a fake that did not read for the
// whole settle) brings about.
std::optional<std::string> fan_stop_fault(const std::vector<FanFrame>& frames,
                                          std::chrono::steady_clock::time_point since,
                                          std::chrono::milliseconds settle);

// Asked for every received message before the default answers; nothing means "answer as usual".
using Responder = std::function<std::optional<Reaction>(const protocol::Message&)>;

struct FakeControllerOptions {
  FakeIdentity identity;
  HandshakeMode handshake = HandshakeMode::Answer;
  bool echo_heartbeats = true;
  // When false, no message is answered at all (the handshake included); everything received is
  // still recorded.
  bool answering = true;
  // Every answer leaves this long after the message that caused it.
  std::chrono::milliseconds reply_delay{0};
  // When set, a Status (StatusMulti for a six-output identity) is sent this often once the
  // handshake has been answered on the current connection.
  std::optional<std::chrono::milliseconds> status_interval;
  protocol::DeviceConfigMsg config{1000, 25000, 250, 0, 0};
  protocol::WifiState wifi{core::WifiConnState::Disabled, 0, {0, 0, 0, 0}, ""};
  std::vector<core::WifiNetwork> wifi_networks{{"Garage", -48, true}, {"Guest", -71, false}};
  std::uint16_t self_test_passed = 0x1F;
  std::uint16_t self_test_checked = 0x1F;
};

// Encoded frames to send, and what to do afterwards.
struct CoreOutput {
  std::vector<std::vector<std::uint8_t>> frames;
  std::chrono::milliseconds delay{0};
  bool close_after = false;
};

// Not thread-safe: the owner serialises every call.
class FakeControllerCore {
 public:
  explicit FakeControllerCore(FakeControllerOptions options = {});

  // A new host connection: the decoder starts empty and the handshake is not yet answered.
  void begin_session();
  // Feeds received bytes that reached the controller at `arrived` (the frames they complete
  // are stamped with it); returns the answers to send.
  CoreOutput on_bytes(std::span<const std::uint8_t> bytes,
                      std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now());
  // The frame of one message, ready to send (a message that cannot be encoded gives no bytes).
  static std::vector<std::uint8_t> frame(const protocol::Message& message);

  // The status message the controller would send now (StatusMulti for six outputs).
  protocol::Message status() const;
  bool handshake_answered() const { return handshake_answered_; }

  FakeControllerOptions& options() { return options_; }
  const FakeControllerOptions& options() const { return options_; }
  void set_responder(Responder responder) { responder_ = std::move(responder); }
  // The next `count` answers are dropped (explicit sends are not affected).
  void drop_next_answers(std::size_t count) { drop_next_ += count; }

  // Every message received, in order, over all connections.
  const std::vector<protocol::Message>& received() const { return received_; }
  // The fan frames among them, with their arrival times.
  const std::vector<FanFrame>& fan_frames() const { return fan_frames_; }
  void clear_received() {
    received_.clear();
    fan_frames_.clear();
  }
  // The last fan levels received (left, right, four extra), all 0 before the first.
  const std::array<std::uint16_t, 6>& applied() const { return applied_; }
  // The over-the-air image received so far and the OtaBegin that announced it.
  const std::vector<std::uint8_t>& ota_image() const { return ota_image_; }
  const std::optional<protocol::OtaBegin>& ota_begin() const { return ota_begin_; }
  bool ota_verified() const { return ota_verified_; }
  // Answers dropped by `answering == false` or `drop_next_answers`.
  std::size_t dropped_answers() const { return dropped_; }
  const protocol::FrameDecoder& decoder() const { return decoder_; }

 private:
  Reaction default_reaction(const protocol::Message& message);

  FakeControllerOptions options_;
  Responder responder_;
  protocol::FrameDecoder decoder_;
  std::vector<protocol::Message> received_;
  std::vector<FanFrame> fan_frames_;
  std::array<std::uint16_t, 6> applied_{};
  std::uint16_t last_seq_ = 0;
  bool handshake_answered_ = false;
  std::size_t drop_next_ = 0;
  std::size_t dropped_ = 0;
  std::vector<std::uint8_t> ota_image_;
  std::optional<protocol::OtaBegin> ota_begin_;
  bool ota_verified_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace bv::testkit
