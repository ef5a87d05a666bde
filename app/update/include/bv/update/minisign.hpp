#pragma once
// minisign signatures, verified with libsodium: how every downloaded update is checked against
// the configured public key before it is installed.
//
// A public key is the line minisign writes after its "untrusted comment:" line (the comment line
// is optional here), or the whole key file as one base64 text (the 152-character form used in
// update configurations). A signature is the four-line .minisig file — untrusted comment,
// signature line, trusted comment, global signature — or that file as one base64 text (the form
// used in update feeds).
//
// Verification checks, in this order: the signature's key id equals the key's, the Ed25519
// signature over the data ("Ed", legacy) or over its BLAKE2b-512 hash ("ED", pre-hashed, what
// minisign makes by default), and the global signature over the signature and the trusted
// comment, so that the trusted comment cannot be changed either.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace bv::update {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};

  // The key id as minisign prints it: upper-case hexadecimal without leading zeros.
  std::string key_id_text() const;
};

enum class MinisignAlgorithm : std::uint8_t {
  Legacy,     // "Ed": Ed25519 over the data itself
  Prehashed,  // "ED": Ed25519 over the BLAKE2b-512 hash of the data
};

struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string untrusted_comment;  // after "untrusted comment: "; not signed
  std::string trusted_comment;    // after "trusted comment: "; covered by the global signature
  std::array<std::uint8_t, 64> global_signature{};
};

struct MinisignError {
  enum class Kind : std::uint8_t {
    MalformedKey,           // the public key text cannot be read
    MalformedSignature,     // the signature text cannot be read
    UnsupportedAlgorithm,   // neither "Ed" nor "ED"
    KeyMismatch,            // signed with another key (key ids differ)
    InvalidSignature,       // the data does not match the signature
    InvalidTrustedComment,  // the global signature does not match (the trusted comment was changed)
    Unavailable,            // libsodium could not be initialised
  };
  Kind kind;
  std::string text;  // lower case, for logs and error details
};

inline constexpr std::size_t kMaxMinisignTextBytes = 16 * 1024;

std::expected<MinisignPublicKey, MinisignError> parse_minisign_public_key(std::string_view text);
std::expected<MinisignSignature, MinisignError> parse_minisign_signature(std::string_view text);

// Verifies `data`; returns the trusted comment.
std::expected<std::string, MinisignError> verify_minisign(const MinisignPublicKey& key,
                                                          const MinisignSignature& signature,
                                                          std::span<const std::uint8_t> data);

// The same for data that arrives in pieces (a download). The key id is checked when it is made,
// so a signature by another key is refused before anything is downloaded. A pre-hashed signature
// is checked in constant memory; a legacy one keeps the data until `finish`.
class MinisignVerifier {
 public:
  static std::expected<MinisignVerifier, MinisignError> start(const MinisignPublicKey& key,
                                                              const MinisignSignature& signature);
  MinisignVerifier(MinisignVerifier&&) noexcept;
  MinisignVerifier& operator=(MinisignVerifier&&) noexcept;
  ~MinisignVerifier();

  void update(std::span<const std::uint8_t> piece);
  // Returns the trusted comment; the verifier is used up.
  std::expected<std::string, MinisignError> finish();

  struct State;

 private:
  explicit MinisignVerifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace bv::update
