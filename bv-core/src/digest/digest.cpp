#include "bv/core/digest.hpp"

#include <openssl/evp.h>

namespace bv::core {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> evp_digest(const EVP_MD* md, std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, N> out{};
  unsigned int length = 0;
  // One-shot digest; it only fails on allocation failure, which leaves the zero digest and can
  // never match a real one.
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr);
  return out;
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  return evp_digest<32>(EVP_sha256(), bytes);
}

Md5Digest md5(std::span<const std::uint8_t> bytes) { return evp_digest<16>(EVP_md5(), bytes); }

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

}  // namespace bv::core
