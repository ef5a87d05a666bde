// minisign verification against keys and signatures made by the minisign tool itself (an
// independent signer), in a temporary folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bv/update/minisign.hpp"

// POSIX leaves this declaration to the program. It is handed to the spawned tool as its
// environment.
extern char** environ;

namespace bv::update {
namespace {

namespace fs = std::filesystem;
using Kind = MinisignError::Kind;

// A missing or empty file gives "", which the callers notice when parsing or comparing the text.
std::string read_text(const fs::path& path) {
  std::ostringstream out;
  out << std::ifstream(path, std::ios::binary).rdbuf();
  return out.str();
}

void write_text(const fs::path& path, std::string_view text) {
  // The temporary stream is closed at the end of the statement, so the tool finds the complete
  // file when it runs next.
  std::ofstream(path, std::ios::binary) << text;
}

// Only a view: the string must outlive the span. Passing a temporary works within a single call
// expression, as in bytes_of(release()).
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string base64(std::string_view bytes) {
  // The length includes the terminating nul: 11 bytes need 16 characters, so 17 are reserved and
  // the last one is dropped below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating nul
  return out;
}

// Runs the minisign tool with standard input and output on /dev/null; its exit status.
int run_minisign(std::vector<std::string> args) {
  // By convention argv[0] holds the program's own name.
  args.insert(args.begin(), "minisign");
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must not change from here until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A tool that unexpectedly prompts reads end of file and does not block the test. Standard error
  // is left alone, so the tool's complaints stay visible.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Searches PATH, and returns the error number itself instead of setting errno.
  const int rc = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A tool ended by a signal has no exit status and counts as -1, like one that could not be
  // started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The keys, the release and its three signatures are made once for the whole suite, since each
// needs a run of the tool. The tests only read them and alter copies in memory, so they do not
// depend on each other's order.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp() overwrites the X's in place, so the pattern has to be a writable string and is
    // copied to folder_ only afterwards.
    std::string pattern = (fs::temp_directory_path() / "bv-minisign-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // -W: keys without a password, so nothing asks.
    ASSERT_EQ(run_minisign({"-G", "-W", "-p", (folder_ / "a.pub").string(), "-s", (folder_ / "a.key").string()}), 0)
        << "the minisign tool is needed (scripts/install-deps installs it)";
    // A second, unrelated key pair, for signatures that are well formed but come from another
    // signer.
    ASSERT_EQ(run_minisign({"-G", "-W", "-p", (folder_ / "b.pub").string(), "-s", (folder_ / "b.key").string()}), 0);

    std::string release = "Borvane 0.7.0 release archive\n";
    // 7 and 256 share no factor, so the bytes run through all 256 values, nul and newline
    // included. With the 30 bytes of text before them the release is 2030 bytes long.
    for (int i = 0; i < 2000; ++i) release += static_cast<char>(i * 7 % 256);
    write_text(folder_ / "release.tar.gz", release);
    sign("a", "prehashed.minisig", "timestamp:1700000000\tfile:borvane-0.7.0.tar.gz\thashed", false);
    sign("a", "legacy.minisig", "timestamp:1700000000\tfile:borvane-0.7.0.tar.gz", true);
    sign("b", "other.minisig", "signed by someone else", false);
  }
  static void TearDownTestSuite() {
    // The error_code overload does not throw, so a failed removal cannot turn a passing suite into
    // a failing one.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // Returns void because ASSERT_EQ needs that; a failure leaves this function but does not by
  // itself stop the caller.
  static void sign(const std::string& key, const std::string& out, const std::string& trusted, bool legacy) {
    std::vector<std::string> args = {"-S", "-s", (folder_ / (key + ".key")).string(), "-m",
                                      (folder_ / "release.tar.gz").string(), "-x", (folder_ / out).string(),
                                      "-t", trusted};
    // Makes the tool sign the file's bytes directly instead of their hash.
    if (legacy) args.push_back("-l");
    ASSERT_EQ(run_minisign(args), 0) << "signing " << out;
  }

  static std::string text(const std::string& name) { return read_text(folder_ / name); }
  static std::string release() { return text("release.tar.gz"); }
  // A function with a result cannot use ASSERT, so a key that does not parse is reported and
  // replaced by a default one. The error text is evaluated only on failure.
  static MinisignPublicKey key(const std::string& name = "a.pub") {
    auto parsed = parse_minisign_public_key(text(name));
    EXPECT_TRUE(parsed) << parsed.error().text;
    return parsed.value_or(MinisignPublicKey{});
  }

  // Verifies `signature_text` for `data` against key a; the error kind, or none when it verifies.
  static std::optional<Kind> refusal(const std::string& signature_text, const std::string& data) {
    // Parsing and verifying report through the same Kind, so a test sees which rule refused the
    // input whichever step it was.
    auto signature = parse_minisign_signature(signature_text);
    if (!signature) return signature.error().kind;
    auto verified = verify_minisign(key(), *signature, bytes_of(data));
    if (!verified) return verified.error().kind;
    return std::nullopt;
  }

  static fs::path folder_;
};

// Static because SetUpTestSuite() fills it before a test object exists.
fs::path MinisignTest::folder_;

TEST_F(MinisignTest, VerifiesPrehashedAndLegacySignaturesOfTheTool) {
  for (const auto& [file, algorithm, trusted] :
       {std::tuple{"prehashed.minisig", MinisignAlgorithm::Prehashed,
                   "timestamp:1700000000\tfile:borvane-0.7.0.tar.gz\thashed"},
        std::tuple{"legacy.minisig", MinisignAlgorithm::Legacy, "timestamp:1700000000\tfile:borvane-0.7.0.tar.gz"}}) {
    SCOPED_TRACE(file);
    auto signature = parse_minisign_signature(text(file));
    ASSERT_TRUE(signature) << signature.error().text;
    EXPECT_EQ(signature->algorithm, algorithm);
    EXPECT_EQ(signature->untrusted_comment, "signature from minisign secret key");
    auto verified = verify_minisign(key(), *signature, bytes_of(release()));
    ASSERT_TRUE(verified) << verified.error().text;
    // Verification returns the trusted comment, tabs included, exactly as it was signed.
    EXPECT_EQ(*verified, trusted);
  }
}

TEST_F(MinisignTest, TheKeyIdIsTheOneTheToolPrints) {
  // "untrusted comment: minisign public key 7CAB7E016672C714"
  const std::string comment = text("a.pub").substr(0, text("a.pub").find('\n'));
  // The tool writes the id into the key file's comment, which makes that line an independent
  // reference for key_id_text().
  EXPECT_EQ(comment, "untrusted comment: minisign public key " + key().key_id_text());

  // As the tool does, without leading zeros.
  MinisignPublicKey small;
  // The id is stored with its lowest byte first. Read backwards these bytes give 0CAB7E016672C714,
  // and dropping the leading zero leaves the expected text.
  small.key_id = {0x14, 0xc7, 0x72, 0x66, 0x01, 0x7e, 0xab, 0x0c};
  EXPECT_EQ(small.key_id_text(), "CAB7E016672C714");
  small.key_id = {};
  EXPECT_EQ(small.key_id_text(), "0");
}

TEST_F(MinisignTest, RefusesWhatWasNotSignedAsItIs) {
  std::string flipped = release();
  // Flips a single bit in the middle, byte 1015 of 2030, and leaves the length as it was.
  flipped[flipped.size() / 2] ^= 0x01;
  std::string truncated = release();
  truncated.pop_back();
  const std::string prehashed = text("prehashed.minisig");
  const std::string legacy = text("legacy.minisig");

  // The trusted comment changed (the signature line itself untouched).
  std::string changed_comment = prehashed;
  const auto at = changed_comment.find("timestamp:1700000000");
  ASSERT_NE(at, std::string::npos);
  // The text found is 20 characters long and so is its replacement. The signature over the data
  // still holds; the global signature, which covers the trusted comment, no longer does.
  changed_comment.replace(at, 20, "timestamp:1900000000");

  // Another key's signature with the trusted key's id written over its own.
  std::string forged_id = text("other.minisig");
  {
    // The signature is the file's second line, between the first two newlines.
    const auto lines_start = forged_id.find('\n') + 1;
    const auto line_end = forged_id.find('\n', lines_start);
    // 2 bytes of algorithm, 8 of key id and 64 of Ed25519 signature.
    std::vector<std::uint8_t> raw(74);
    std::size_t n = 0;
    const std::string line = forged_id.substr(lines_start, line_end - lines_start);
    ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), line.data(), line.size(), nullptr, &n, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    const auto id = key().key_id;
    // Skips the two algorithm bytes and overwrites the id alone.
    std::copy(id.begin(), id.end(), raw.begin() + 2);
    forged_id.replace(lines_start, line.size(),
                      base64(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())));
  }

  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    Kind kind;
  };
  // The two rows for the other key show two separate barriers: its own id is refused as a
  // mismatch, while under the expected id the comparison passes and the signature itself fails.
  const std::vector<Case> cases = {
      {"a flipped byte, pre-hashed", prehashed, flipped, Kind::InvalidSignature},
      {"a flipped byte, legacy", legacy, flipped, Kind::InvalidSignature},
      {"one byte missing", prehashed, truncated, Kind::InvalidSignature},
      {"empty data", prehashed, "", Kind::InvalidSignature},
      {"another key's signature", text("other.minisig"), release(), Kind::KeyMismatch},
      {"another key's signature under our key id", forged_id, release(), Kind::InvalidSignature},
      {"a changed trusted comment", changed_comment, release(), Kind::InvalidTrustedComment},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.signature, c.data), c.kind) << c.name;
  }
}

TEST_F(MinisignTest, RefusesMalformedSignaturesWithATypedError) {
  const std::string good = text("prehashed.minisig");
  std::vector<std::string> lines;
  {
    std::istringstream in(good);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // Untrusted comment, signature, trusted comment, global signature. The cases below address the
  // lines by these positions.
  ASSERT_EQ(lines.size(), 4u);
  const auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += p + "\n";
    return out;
  };
  // Works on a copy, so each case differs from the good signature in one line only.
  const auto with_line = [&](std::size_t index, std::string replacement) {
    auto copy = lines;
    copy[index] = std::move(replacement);
    return join(copy);
  };
  std::string bad_char = lines[1];
  bad_char[10] = '!';
  std::string unknown_algorithm;
  {
    std::vector<std::uint8_t> raw(74);
    std::size_t n = 0;
    ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), lines[1].data(), lines[1].size(), nullptr, &n, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    // Replaces the second algorithm letter, leaving "Ex", which names neither of the two known
    // forms. The length and the base64 stay valid, so the algorithm is the one thing left to
    // refuse.
    raw[1] = 'x';
    unknown_algorithm = base64(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  }

  struct Case {
    const char* name;
    std::string text;
    Kind kind;
  };
  // The lengths are chosen against the full ones: 96 of the signature line's 100 characters decode
  // to 72 bytes instead of 74, and 40 of the global signature's 88 to 30 instead of 64. The binary
  // noise states its length because its leading nul would otherwise end the string.
  const std::vector<Case> cases = {
      {"empty", "", Kind::MalformedSignature},
      {"no untrusted comment", join({lines[1], lines[2], lines[3]}), Kind::MalformedSignature},
      {"a bad base64 character", with_line(1, bad_char), Kind::MalformedSignature},
      {"a truncated signature line", with_line(1, lines[1].substr(0, 96)), Kind::MalformedSignature},
      {"a signature line with extra bytes", with_line(1, lines[1] + "AAAA"), Kind::MalformedSignature},
      {"an unknown algorithm", with_line(1, unknown_algorithm), Kind::UnsupportedAlgorithm},
      {"no trusted comment prefix", with_line(2, "timestamp:1"), Kind::MalformedSignature},
      {"a short global signature", with_line(3, lines[3].substr(0, 40)), Kind::MalformedSignature},
      {"the global signature missing", join({lines[0], lines[1], lines[2]}), Kind::MalformedSignature},
      {"text after the global signature", good + "more\n", Kind::MalformedSignature},
      {"binary noise", std::string("\x00\xff\xfe\n\n\n\n", 7), Kind::MalformedSignature},
      {"one base64 line that is no signature file", base64("hello world"), Kind::MalformedSignature},
      {"far too long", std::string(kMaxMinisignTextBytes + 1, 'A'), Kind::MalformedSignature},
  };
  for (const auto& c : cases) {
    auto parsed = parse_minisign_signature(c.text);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().kind, c.kind) << c.name << ": " << parsed.error().text;
  }
}

TEST_F(MinisignTest, ReadsKeysAndSignaturesInTheirOtherForms) {
  const std::string key_file = text("a.pub");
  // The second line with its newline; one of the forms below cuts that newline off.
  const std::string key_line = key_file.substr(key_file.find('\n') + 1);
  std::string crlf_signature;
  for (char c : text("prehashed.minisig")) {
    // Puts a carriage return before each newline and leaves the other characters alone.
    if (c == '\n') crlf_signature += '\r';
    crlf_signature += c;
  }
  const std::vector<std::pair<const char*, std::string>> keys = {
      {"the key file", key_file},
      {"the key line alone", key_line},
      {"the key line without its newline", key_line.substr(0, key_line.size() - 1)},
      {"the key file as one base64 text", base64(key_file)},
  };
  // Its length follows the key id's hexadecimal text in the comment line, which minisign writes
  // without leading zeros: one line, longer than the key line's.
  EXPECT_EQ(base64(key_file).find('\n'), std::string::npos);
  EXPECT_GT(base64(key_file).size(), key_line.size());
  const std::vector<std::pair<const char*, std::string>> signatures = {
      {"the signature file", text("prehashed.minisig")},
      {"with CRLF line ends", crlf_signature},
      {"as one base64 text", base64(text("prehashed.minisig"))},
      {"legacy, as one base64 text", base64(text("legacy.minisig")) + "\n"},
  };
  // Each of the four key forms is tried with each of the four signature forms, 16 pairs in all,
  // and every pair must verify the same release.
  for (const auto& [key_name, key_text] : keys) {
    auto parsed_key = parse_minisign_public_key(key_text);
    ASSERT_TRUE(parsed_key) << key_name << ": " << parsed_key.error().text;
    EXPECT_EQ(parsed_key->key, key().key) << key_name;
    for (const auto& [signature_name, signature_text] : signatures) {
      auto signature = parse_minisign_signature(signature_text);
      ASSERT_TRUE(signature) << signature_name << ": " << signature.error().text;
      auto verified = verify_minisign(*parsed_key, *signature, bytes_of(release()));
      EXPECT_TRUE(verified) << key_name << " / " << signature_name << ": " << verified.error().text;
    }
  }
}

TEST_F(MinisignTest, RefusesMalformedKeys) {
  const std::string key_file = text("a.pub");
  const std::string key_line = key_file.substr(key_file.find('\n') + 1);
  std::string bad = key_line;
  bad[5] = '*';
  // A key is 42 bytes, 56 characters in base64, so 40 characters are too few. The signature line
  // is valid base64 but decodes to 74 bytes, so its length gives it away.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"only the comment", "untrusted comment: minisign public key 0011223344556677\n"},
      {"a bad base64 character", bad},
      {"too short", key_line.substr(0, 40)},
      {"two key lines", key_file + key_line},
      {"a signature line in place of the key", text("prehashed.minisig").substr(text("prehashed.minisig").find('\n') + 1, 100)},
      {"far too long", std::string(kMaxMinisignTextBytes + 1, 'A')},
  };
  for (const auto& [name, key_text] : cases) {
    auto parsed = parse_minisign_public_key(key_text);
    ASSERT_FALSE(parsed) << name;
    EXPECT_EQ(parsed.error().kind, Kind::MalformedKey) << name << ": " << parsed.error().text;
  }
}

TEST_F(MinisignTest, VerifiesDataThatArrivesInPieces) {
  const std::string data = release();
  for (const char* file : {"prehashed.minisig", "legacy.minisig"}) {
    SCOPED_TRACE(file);
    auto signature = parse_minisign_signature(text(file));
    ASSERT_TRUE(signature);
    auto verifier = MinisignVerifier::start(key(), *signature);
    ASSERT_TRUE(verifier) << verifier.error().text;
    for (std::size_t at = 0; at < data.size(); at += 333) {
      // 2030 bytes make six pieces of 333 and a last one of 32; min() keeps that one within the
      // data.
      verifier->update(bytes_of(data).subspan(at, std::min<std::size_t>(333, data.size() - at)));
    }
    auto verified = verifier->finish();
    EXPECT_TRUE(verified) << verified.error().text;
    // A verifier gives its result once; a second finish() is an error even after a success.
    auto again = verifier->finish();
    EXPECT_FALSE(again);

    auto broken = MinisignVerifier::start(key(), *signature);
    ASSERT_TRUE(broken);
    // Leaves out the last byte, so data that ends early must fail for both algorithms.
    broken->update(bytes_of(data).subspan(0, data.size() - 1));
    ASSERT_FALSE(broken->finish());
  }
  // Another key's signature is refused before any data is needed.
  auto other = parse_minisign_signature(text("other.minisig"));
  ASSERT_TRUE(other);
  auto refused = MinisignVerifier::start(key(), *other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::KeyMismatch);
}

}  // namespace
}  // namespace bv::update
