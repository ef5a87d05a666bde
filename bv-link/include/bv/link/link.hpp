#pragma once
// The link task: one connection to one controller from the first connect to the end. It owns the
// transport, performs the handshake, then serves commands from the runtime and bytes from the
// controller, and reports everything as events.

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "bv/core/clock.hpp"
#include "bv/link/commands.hpp"
#include "bv/link/events.hpp"
#include "bv/link/stats_tracker.hpp"
#include "bv/protocol/message.hpp"
#include "bv/transport/async/queue.hpp"
#include "bv/transport/device_transport.hpp"

namespace bv::link {

inline constexpr std::size_t kLinkCommandQueueSize = 64;
inline constexpr std::size_t kLinkEventQueueSize = 256;
// How long the closing steps give the zero-fan frame (and a write still waiting before it): a
// link that is being closed does not wait out a controller that has paused reading.
inline constexpr std::chrono::milliseconds kClosingWriteLimit{500};

using LinkCommandSender = transport::Sender<LinkCommand>;
using LinkCommandReceiver = transport::Receiver<LinkCommand>;
using LinkEventSender = transport::Sender<LinkEvent>;
using LinkEventReceiver = transport::Receiver<LinkEvent>;

// Turns one received message into at most one event, or into a latency sample.
asio::awaitable<void> handle_message(const protocol::Message& message, const LinkEventSender& events,
                                     StatsTracker& stats, std::vector<PendingHeartbeat>& pending,
                                     const core::MonotonicClock& clock);

// Runs one connection until `Close`, `Reboot`, the command queue closing, or a failure. Returns
// the error that ended the link, if any. `close_queue()` on a command sender ends the link at
// once, also when its queue is full; a queued `Close` ends it after the commands before it. Both
// are served while a write waits: the closing steps then give the zero-fan frame
// `kClosingWriteLimit` before they disconnect.
// Writes run beside the link (commands and reads go on meanwhile), one frame at a time, and fan
// frames are latest-wins: a controller that pauses reading (as one writing its flash does for
// about 1.5 s) keeps its link and then gets the newest level, not a backlog. A frame write that
// does not end within `transport::kDeadLinkBound` (the update's chunks have their own deadline),
// or a controller that sends nothing for as long while heartbeats go out, ends the link with
// `Timeout`, through the closing steps (the last state is never "connected"). Run it on a
// single-threaded executor or a strand: its outstanding read and write are tasks on the same
// executor and share the link's state unlocked.
asio::awaitable<transport::TransportResult<void>> run_link(
    std::unique_ptr<transport::DeviceTransport> transport, LinkCommandReceiver commands, LinkEventSender events,
    const core::MonotonicClock& clock = core::system_monotonic_clock());

}  // namespace bv::link
