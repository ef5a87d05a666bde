#pragma once
// The interface of one telemetry source and the values that cross it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bv/core/telemetry.hpp"
#include "bv/telemetry/error.hpp"

namespace bv::telemetry {

// A one-time step a source may need before it can work.
struct SetupRequirement {
  std::string title;
  std::string explanation;
  bool canAutoInstall = false;
  std::optional<std::string> docsUrl;

  friend bool operator==(const SetupRequirement&, const SetupRequirement&) = default;
};

// What a source is, as the games page shows it.
struct ProviderInfo {
  std::string id;  // "acc", "lmu", "iracing", "simulator"; compared byte for byte
  std::string name;
  std::string interface;
  std::string interfaceKey;
  std::vector<std::string> platforms;
  core::ChannelSupport channels;
  std::optional<SetupRequirement> setupRequired;

  friend bool operator==(const ProviderInfo&, const ProviderInfo&) = default;
};

// Whether a source can be connected now.
namespace availability {
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct GameNotRunning {
  friend bool operator==(const GameNotRunning&, const GameNotRunning&) = default;
};
struct SetupIncomplete {
  std::string reason;
  std::string reasonKey;
  friend bool operator==(const SetupIncomplete&, const SetupIncomplete&) = default;
};
struct Unsupported {
  std::string reason;
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
}  // namespace availability

struct ProviderAvailability
    : std::variant<availability::Ready, availability::GameNotRunning,
                   availability::SetupIncomplete, availability::Unsupported> {
  using variant::variant;

  bool is_ready() const { return std::holds_alternative<availability::Ready>(*this); }

  friend bool operator==(const ProviderAvailability&, const ProviderAvailability&) = default;
};

// A poll's outcome: a new frame, nothing new, or an error.
using PollResult = std::expected<std::optional<core::TelemetryFrame>, TelemetryError>;
using ConnectResult = std::expected<void, TelemetryError>;

// One telemetry source. Called one at a time (under the registry's lock) but from several
// threads; no operation waits: a source that is not ready fails or yields nothing at once.
class TelemetryProvider {
 public:
  virtual ~TelemetryProvider() = default;

  // Built fresh on every call; cheap.
  virtual ProviderInfo info() const = 0;
  // Ready only when a connect can succeed now.
  virtual ProviderAvailability availability() const = 0;
  virtual ConnectResult connect() = 0;
  // A frame only for new data; connection lost when not connected.
  virtual PollResult poll() = 0;
  // Harmless when not connected or called twice.
  virtual void disconnect() = 0;
  virtual bool is_connected() const = 0;
  // Samples discarded because the source changed while they were copied; never reset.
  virtual std::uint64_t torn_reads() const = 0;
};

}  // namespace bv::telemetry
