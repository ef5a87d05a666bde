// Reads arbitrary bytes as a minisign public key and as a signature (and verifies whatever
// parses): every input ends in a value or a typed error.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bv/update/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = bv::update::parse_minisign_public_key(text);
  auto signature = bv::update::parse_minisign_signature(text);
  if (signature) {
    bv::update::MinisignPublicKey trusted = key.value_or(bv::update::MinisignPublicKey{});
    trusted.key_id = signature->key_id;
    (void)bv::update::verify_minisign(trusted, *signature, {data, size});
  }
  return 0;
}
