/*
 * Keeps the script and the counters in a state struct owned by the test, while the provider holds
 * only a pointer to it. A test can therefore change the behaviour and read the counts after the
 * registry has taken ownership of the provider. Connecting and disconnecting flip a flag there,
 * and poll() takes results from the front of a queue.
 */
#pragma once
// A scripted provider for the registry's tests: availability, connect outcome and poll results
// are set by the test, and every call is counted.

#include <deque>
#include <string>

#include "bv/telemetry/provider.hpp"

namespace bv::telemetry::testing {

struct FakeProviderState {
  ProviderAvailability availability = availability::Ready{};
  bool connect_fails = false;
  std::deque<PollResult> polls;  // taken one per poll; empty: nothing new
  bool connected = false;
  // Once the queue is empty, the next poll yields nothing and drops the connection without an
  // error, which leads the registry into its is_connected() check.
  bool lose_connection_when_silent = false;
  std::uint64_t torn = 0;
  int availability_calls = 0;
  int connect_calls = 0;
  int poll_calls = 0;
  int disconnect_calls = 0;
};

class FakeProvider final : public TelemetryProvider {
 public:
  // The state is not copied, so it must outlive the provider.
  FakeProvider(std::string id, std::string name, FakeProviderState& state)
      : id_(std::move(id)), name_(std::move(name)), state_(&state) {}

  ProviderInfo info() const override {
    return ProviderInfo{id_, name_, "fake", "games.interface.fake", {"linux"}, {}, std::nullopt};
  }
  ProviderAvailability availability() const override {
    // Counting works in a const method because the counter sits behind the pointer.
    ++state_->availability_calls;
    return state_->availability;
  }
  ConnectResult connect() override {
    ++state_->connect_calls;
    // The attempt is counted even when it fails, and the connected flag stays as it was.
    if (state_->connect_fails) return std::unexpected(TelemetryError{NotRunning{name_}});
    state_->connected = true;
    return {};
  }
  PollResult poll() override {
    ++state_->poll_calls;
    // Polling while disconnected fails without using up a scripted result.
    if (!state_->connected) return std::unexpected(TelemetryError{ConnectionLost{name_}});
    if (state_->polls.empty()) {
      if (state_->lose_connection_when_silent) state_->connected = false;
      // A success holding an empty optional means nothing new, as opposed to an error.
      return std::optional<core::TelemetryFrame>{};
    }
    PollResult r = std::move(state_->polls.front());
    state_->polls.pop_front();
    return r;
  }
  void disconnect() override {
    ++state_->disconnect_calls;
    // The queue is kept, so polling after a reconnect goes on with the remaining results.
    state_->connected = false;
  }
  bool is_connected() const override { return state_->connected; }
  std::uint64_t torn_reads() const override { return state_->torn; }

 private:
  std::string id_;
  std::string name_;
  FakeProviderState* state_;
};

// Sets the packet id alone, the one field the registry looks at when it compares frames.
inline core::TelemetryFrame frame_with_packet(std::uint64_t packet) {
  core::TelemetryFrame f;
  f.packetId = packet;
  return f;
}

inline PollResult frame_result(std::uint64_t packet) {
  return std::optional<core::TelemetryFrame>{frame_with_packet(packet)};
}

}  // namespace bv::telemetry::testing
