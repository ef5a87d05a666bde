#pragma once
// A serial link that hands every call to the link it owns, for a test's link to change only the
// calls it is about.

#include <memory>

#include "bv/firmware/serial_link.hpp"

namespace bv::firmware {

class ForwardingLink : public SerialLink {
 public:
  explicit ForwardingLink(std::unique_ptr<SerialLink> inner) : inner_(std::move(inner)) {}

  LinkResult<void> write(std::span<const std::uint8_t> bytes) override { return inner_->write(bytes); }
  LinkResult<std::size_t> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
    return inner_->read(buffer, timeout);
  }
  LinkResult<void> discard_input() override { return inner_->discard_input(); }
  LinkResult<void> set_baud(std::uint32_t baud) override { return inner_->set_baud(baud); }
  LinkResult<void> set_dtr(bool level) override { return inner_->set_dtr(level); }
  LinkResult<void> set_rts(bool level) override { return inner_->set_rts(level); }

 private:
  std::unique_ptr<SerialLink> inner_;
};

}  // namespace bv::firmware
