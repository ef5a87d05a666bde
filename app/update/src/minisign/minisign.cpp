/*
 * Reads minisign public keys and signatures from text and checks data against them with libsodium.
 * The two parsers cut the text into lines, decode the base64 fields at fixed sizes and fill plain
 * structs; they check form and leave the cryptography to the verifier. A MinisignVerifier goes
 * through start, zero or more update calls and one finish, which hands back the trusted comment
 * once both signatures hold. verify_minisign runs the same steps for data held in one piece.
 */
#include "bv/update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace bv::update {
namespace {

using Kind = MinisignError::Kind;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Two bytes name the algorithm, eight are the key id and the rest is the key or signature. The
// offsets 2 and 10 in the parsers below follow from this order.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

bool sodium_ready() {
  static std::once_flag once;
  static bool ready = false;
  // sodium_init gives 0 the first time and 1 if the library was already set up, so both count as
  // ready. The result is kept, so a failed start is not tried again.
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

std::unexpected<MinisignError> fail(Kind kind, std::string text) {
  return std::unexpected(MinisignError{kind, std::move(text)});
}

// The lines of `text` without their "\r\n" or "\n", and without the empty lines at the end.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The "\r" goes here because the trusted comment is signed byte for byte and must not carry a
    // line ending. Other blanks in the line stay. The views point into `text`, which has to
    // outlive them.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string_view::npos) lines.pop_back();
  return lines;
}

std::string_view trim_blanks(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Strict standard base64 (with padding) of exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view line, std::size_t size) {
  line = trim_blanks(line);
  std::vector<std::uint8_t> bytes(size);
  std::size_t decoded = 0;
  // With no end pointer given, libsodium refuses text after the base64, and it also refuses output
  // larger than the buffer. Output that is too short is caught by comparing `decoded` with `size`.
  if (sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &decoded, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      decoded != size) {
    return std::nullopt;
  }
  return bytes;
}

// A whole key or signature file given as one base64 text.
std::optional<std::string> unwrap(std::string_view text) {
  text = trim_blanks(text);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // The second trim is needed for text such as "abc \n", where the blank is at the end only after
  // the newline has gone.
  text = trim_blanks(text);
  if (text.empty() || text.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  // Four base64 characters give at most three bytes, so 8 characters need 6 and this reserves 9.
  // The spare bytes are cut off once the decoded length is known.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t decoded = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &decoded, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(decoded);
  // Valid base64 alone is not enough: a bare key line also decodes, so the decoded text must start
  // like a minisign file.
  if (!bytes.starts_with(kUntrustedPrefix)) return std::nullopt;
  return bytes;
}

std::expected<MinisignPublicKey, MinisignError> parse_key_line(std::string_view line) {
  const auto bytes = decode_exact(line, kKeyBytes);
  if (!bytes) return fail(Kind::MalformedKey, "the public key is not a base64 minisign key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail(Kind::MalformedKey, "the public key is not an ed25519 key");
  MinisignPublicKey key;
  // The copies cannot run past the end, as decode_exact has already fixed the length at 42 bytes:
  // 2 + 8 + 32.
  std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

std::expected<MinisignPublicKey, MinisignError> parse_key_file(std::string_view text) {
  auto lines = split_lines(text);
  // The comment line is optional here, so a lone key line passes too. After it is dropped exactly
  // one line must be left.
  if (!lines.empty() && lines.front().starts_with("untrusted comment:")) lines.erase(lines.begin());
  if (lines.empty()) return fail(Kind::MalformedKey, "the public key is empty");
  if (lines.size() > 1) return fail(Kind::MalformedKey, "the public key has more than one key line");
  return parse_key_line(lines.front());
}

std::expected<MinisignSignature, MinisignError> parse_signature_file(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.empty() || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail(Kind::MalformedSignature, "the signature does not start with an untrusted comment line");
  }
  // The form is fixed at four lines: untrusted comment, signature, trusted comment, global
  // signature. The indexes below rely on this check, and blank lines at the end were already
  // dropped by split_lines.
  if (lines.size() < 4) return fail(Kind::MalformedSignature, "the signature is incomplete");
  if (lines.size() > 4) return fail(Kind::MalformedSignature, "the signature has text after its global signature");
  MinisignSignature signature;
  signature.untrusted_comment = std::string(lines[0].substr(kUntrustedPrefix.size()));

  const auto signature_bytes = decode_exact(lines[1], kSignatureBytes);
  if (!signature_bytes) return fail(Kind::MalformedSignature, "the signature line is not a base64 minisign signature");
  const auto& s = *signature_bytes;
  // The case of the second letter decides what is signed: "Ed" covers the data itself, "ED" covers
  // its hash. MinisignVerifier picks its path from this value.
  if (s[0] == 'E' && s[1] == 'd') {
    signature.algorithm = MinisignAlgorithm::Legacy;
  } else if (s[0] == 'E' && s[1] == 'D') {
    signature.algorithm = MinisignAlgorithm::Prehashed;
  } else {
    return fail(Kind::UnsupportedAlgorithm, "the signature algorithm is neither ed25519 nor pre-hashed ed25519");
  }
  std::copy_n(s.begin() + 2, signature.key_id.size(), signature.key_id.begin());
  std::copy_n(s.begin() + 10, signature.signature.size(), signature.signature.begin());

  if (!lines[2].starts_with(kTrustedPrefix)) {
    return fail(Kind::MalformedSignature, "the signature has no trusted comment line");
  }
  // Kept exactly as written, trailing blanks included, because check_signatures feeds these bytes
  // to the global signature.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));

  const auto global = decode_exact(lines[3], signature.global_signature.size());
  if (!global) return fail(Kind::MalformedSignature, "the global signature is not base64 of 64 bytes");
  std::copy(global->begin(), global->end(), signature.global_signature.begin());
  return signature;
}

std::string key_id_hex(const MinisignKeyId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // minisign prints the id as a little-endian number, without leading zeros.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    text.push_back(kDigits[*it >> 4]);
    text.push_back(kDigits[*it & 0x0f]);
  }
  // An id with the bytes 34 12 and then six zeros becomes "0000000000001234" and is shown as
  // "1234". An id of zeros has no first digit to find and is shown as "0".
  const auto first = text.find_first_not_of('0');
  return first == std::string::npos ? "0" : text.substr(first);
}

// Comparing ids gives a clear message when the wrong key was used; whether the data is genuine is
// decided by check_signatures. As start calls this first, libsodium is ready before a hash or
// signature function runs.
std::expected<void, MinisignError> check_key_id(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (!sodium_ready()) return fail(Kind::Unavailable, "libsodium could not be initialised");
  if (key.key_id != signature.key_id) {
    return fail(Kind::KeyMismatch, "the signature was made with key " + key_id_hex(signature.key_id) +
                                       ", not with the trusted key " + key_id_hex(key.key_id));
  }
  return {};
}

// The signature over `message` (the data, or its hash), then the global signature.
std::expected<std::string, MinisignError> check_signatures(const MinisignPublicKey& key,
                                                           const MinisignSignature& signature,
                                                           std::span<const std::uint8_t> message) {
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0) {
    return fail(Kind::InvalidSignature, "the signature does not match the data");
  }
  // The global signature covers the 64 signature bytes followed directly by the trusted comment.
  // This order must match what was signed, and it ties the comment to this one signature.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
      0) {
    return fail(Kind::InvalidTrustedComment, "the global signature does not match the trusted comment");
  }
  return signature.trusted_comment;
}

}  // namespace

std::string MinisignPublicKey::key_id_text() const { return key_id_hex(key_id); }

std::expected<MinisignPublicKey, MinisignError> parse_minisign_public_key(std::string_view text) {
  if (text.size() > kMaxMinisignTextBytes) return fail(Kind::MalformedKey, "the public key is longer than 16 KiB");
  const auto lines = split_lines(text);
  if (lines.size() == 1 && !lines[0].starts_with("untrusted comment:")) {
    auto key = parse_key_line(lines[0]);
    if (key) return key;
    // A single line may be a bare key or a whole key file wrapped in base64. The bare key is tried
    // first, and if neither reading fits, its error is the one returned.
    if (const auto file = unwrap(lines[0])) return parse_key_file(*file);
    return key;
  }
  return parse_key_file(text);
}

std::expected<MinisignSignature, MinisignError> parse_minisign_signature(std::string_view text) {
  if (text.size() > kMaxMinisignTextBytes) {
    return fail(Kind::MalformedSignature, "the signature is longer than 16 KiB");
  }
  if (!trim_blanks(text).starts_with("untrusted comment:")) {
    // If unwrapping fails, the text as given goes to parse_signature_file below, which then
    // supplies the error message.
    if (const auto file = unwrap(text)) return parse_signature_file(*file);
  }
  return parse_signature_file(text);
}

std::expected<std::string, MinisignError> verify_minisign(const MinisignPublicKey& key,
                                                          const MinisignSignature& signature,
                                                          std::span<const std::uint8_t> data) {
  auto verifier = MinisignVerifier::start(key, signature);
  if (!verifier) return std::unexpected(verifier.error());
  verifier->update(data);
  return verifier->finish();
}

// What a verifier carries between calls. The key and signature are copies, so the caller's objects
// may go away after start.
struct MinisignVerifier::State {
  MinisignPublicKey key;
  MinisignSignature signature;
  crypto_generichash_state hash{};
  std::vector<std::uint8_t> data;  // legacy signatures only
  bool finished = false;
};

MinisignVerifier::MinisignVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
// After a move the source holds no state: its update does nothing and its finish reports
// Unavailable. These members are defined here because unique_ptr needs the complete State to
// destroy it.
MinisignVerifier::MinisignVerifier(MinisignVerifier&&) noexcept = default;
MinisignVerifier& MinisignVerifier::operator=(MinisignVerifier&&) noexcept = default;
MinisignVerifier::~MinisignVerifier() = default;

std::expected<MinisignVerifier, MinisignError> MinisignVerifier::start(const MinisignPublicKey& key,
                                                                       const MinisignSignature& signature) {
  if (auto checked = check_key_id(key, signature); !checked) return std::unexpected(checked.error());
  auto state = std::make_unique<State>();
  state->key = key;
  state->signature = signature;
  // The hash is unkeyed and 64 bytes long, the same length finish asks for. The two must agree, or
  // the digest would differ from the signed one.
  if (signature.algorithm == MinisignAlgorithm::Prehashed &&
      crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX) != 0) {
    return fail(Kind::Unavailable, "blake2b could not be started");
  }
  return MinisignVerifier(std::move(state));
}

void MinisignVerifier::update(std::span<const std::uint8_t> piece) {
  if (!state_ || state_->finished || piece.empty()) return;
  if (state_->signature.algorithm == MinisignAlgorithm::Prehashed) {
    crypto_generichash_update(&state_->hash, piece.data(), piece.size());
  } else {
    // The legacy form signs the whole message, so the pieces are gathered until finish and memory
    // use grows with the data. The pre-hashed form keeps just the hash state.
    state_->data.insert(state_->data.end(), piece.begin(), piece.end());
  }
}

std::expected<std::string, MinisignError> MinisignVerifier::finish() {
  if (!state_ || state_->finished) return fail(Kind::Unavailable, "the verifier was already used");
  // Set before the checks, so a second call is refused even when the first one failed.
  state_->finished = true;
  if (state_->signature.algorithm == MinisignAlgorithm::Legacy) {
    return check_signatures(state_->key, state_->signature, state_->data);
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  if (crypto_generichash_final(&state_->hash, digest.data(), digest.size()) != 0) {
    return fail(Kind::Unavailable, "blake2b could not be finished");
  }
  return check_signatures(state_->key, state_->signature, digest);
}

}  // namespace bv::update
