#pragma once
// What the link task and the over-the-air update running inside it share.

#include <cstdint>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "bv/core/clock.hpp"
#include "bv/protocol/frame_codec.hpp"
#include "bv/link/link.hpp"
#include "link_reader.hpp"

namespace bv::link::detail {
using transport::DeviceTransport;
using transport::TransportError;
using transport::TransportResult;
using transport::Wakeup;
namespace error = transport::error;


struct LinkContext {
  std::shared_ptr<DeviceTransport> transport;
  protocol::FrameDecoder decoder;
  LinkReader reader;
  const LinkEventSender& events;
  const core::MonotonicClock& clock;
  // Set when a write failed; the connection is then unusable and the link ends.
  bool write_failed = false;

  // Takes a reference: g++ 12 mishandles class temporaries passed by value to coroutines.
  asio::awaitable<void> report(const LinkEvent& event) const { co_await events.send(event); }
};

// Runs one update on the link's transport, decoder and reads; the link goes on afterwards
// whatever the result.
asio::awaitable<TransportResult<void>> run_ota(LinkContext& link,
                                               std::shared_ptr<const std::vector<std::uint8_t>> image,
                                               std::uint16_t chunk_size);

}  // namespace bv::link::detail
