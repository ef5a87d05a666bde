#include "bv/firmware/slip.hpp"

namespace bv::firmware::slip {

void encode_into(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  out.push_back(kEnd);
  for (std::uint8_t b : payload) {
    if (b == kEnd) {
      out.push_back(kEsc);
      out.push_back(kEscEnd);
    } else if (b == kEsc) {
      out.push_back(kEsc);
      out.push_back(kEscEsc);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(kEnd);
}

std::vector<std::uint8_t> encode(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size() + payload.size() / 16 + 2);
  encode_into(payload, out);
  return out;
}

void Decoder::reset() {
  state_ = State::Outside;
  frame_.clear();
}

std::optional<std::vector<std::uint8_t>> Decoder::push(std::uint8_t byte) {
  switch (state_) {
    case State::Outside:
      if (byte == kEnd) {
        state_ = State::Inside;
        frame_.clear();
      }
      return std::nullopt;
    case State::Discard:
      // A 0xC0 ends the broken frame and may start the next one.
      if (byte == kEnd) {
        state_ = State::Inside;
        frame_.clear();
      }
      return std::nullopt;
    case State::Escape:
      if (byte == kEscEnd || byte == kEscEsc) {
        state_ = State::Inside;
        frame_.push_back(byte == kEscEnd ? kEnd : kEsc);
        break;
      }
      ++dropped_;
      frame_.clear();
      state_ = byte == kEnd ? State::Inside : State::Discard;
      return std::nullopt;
    case State::Inside:
      if (byte == kEnd) {
        // Back-to-back delimiters: the second one opens the next frame.
        if (frame_.empty()) return std::nullopt;
        std::vector<std::uint8_t> done;
        done.swap(frame_);
        // Stay inside: the closing 0xC0 of one packet is often directly followed by the
        // opening 0xC0 of the next, and treating it as an opener keeps us in step either way.
        return done;
      }
      if (byte == kEsc) {
        state_ = State::Escape;
        return std::nullopt;
      }
      frame_.push_back(byte);
      break;
  }
  if (frame_.size() > max_frame_) {
    ++dropped_;
    frame_.clear();
    state_ = State::Discard;
  }
  return std::nullopt;
}

}  // namespace bv::firmware::slip
