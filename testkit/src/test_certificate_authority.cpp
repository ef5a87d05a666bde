// The throw-away certificate authority of HttpTestServer: keys and certificates made with
// OpenSSL in memory, the CA certificate also written to a private temporary folder.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <system_error>

#include "bv/testkit/https_server.hpp"

namespace bv::testkit {
namespace {

// These deleters let unique_ptr release OpenSSL objects on every early error return.
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;
using Bio = std::unique_ptr<BIO, BioDeleter>;

// Reports the oldest error in OpenSSL's queue and then empties the queue, so that a later failure
// does not show a stale cause. With an empty queue the text is just `what`.
std::string openssl_error(const char* what) {
  const unsigned long code = ERR_get_error();
  char text[256] = {};
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return std::string(what) + (code != 0 ? std::string(": ") + text : std::string());
}

// Gives a null Key on failure, which callers must check before use.
Key make_key() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

// `value` is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". X509_add_ext stores a
// copy, so the extension is freed here whether or not adding it worked.
bool add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

struct Extension {
  int nid;
  const char* value;
};

// A certificate for `key` named `common_name`, signed by `issuer_key` as `issuer` (null: itself).
std::expected<Cert, std::string> make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                                                  EVP_PKEY* issuer_key, std::initializer_list<Extension> extensions) {
  Cert cert(X509_new());
  if (!cert) return std::unexpected(openssl_error("X509_new"));
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return std::unexpected(openssl_error("RAND_bytes"));
  serial_bytes[0] &= 0x7f;  // a positive serial number
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  // X509_get_serialNumber returns the certificate's own field, so the conversion writes straight
  // into the certificate.
  const bool serial_ok = serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr;
  // BN_free accepts null, so this also covers a failed BN_bin2bn.
  BN_free(serial);
  if (!serial_ok) return std::unexpected(openssl_error("serial number"));

  // This pointer belongs to the certificate: adding an entry through it changes the subject, and
  // it must not be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The version field counts from 0, so 2 means X.509 v3, which extensions require. Validity runs
  // from an hour ago, which tolerates a slightly slow clock, to 7 * 24 * 3600 = 604800 seconds
  // from now. The order matters for a self-signed certificate: the issuer is copied from `name`,
  // so the common name must be in it by then.
  if (X509_set_version(cert.get(), 2) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) == nullptr ||
      X509_set_pubkey(cert.get(), key) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name) != 1) {
    return std::unexpected(openssl_error("certificate fields"));
  }
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells extension values where to look: "hash" is computed from the subject's public
  // key, and "keyid:always" takes the issuer's key identifier. The public key must therefore be
  // set before this point.
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& ext : extensions) {
    if (!add_extension(cert.get(), &ctx, ext.nid, ext.value)) return std::unexpected(openssl_error("certificate extension"));
  }
  // Signing comes last because the signature covers all the fields and extensions above. X509_sign
  // returns the signature's size, so 0 is the failure value.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return std::unexpected(openssl_error("X509_sign"));
  return cert;
}

// Runs `write` against a memory BIO and returns what it produced. `write` must return 1 on
// success, as the PEM_write_bio functions do.
std::expected<std::string, std::string> to_pem(const std::function<int(BIO*)>& write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return std::unexpected(openssl_error("PEM output"));
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The data belongs to the BIO and has no terminating null, so it is copied by length before the
  // BIO is freed.
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

struct TestCertificateAuthority::Impl {
  Key key;
  Cert certificate;
  std::string certificate_pem;
  std::filesystem::path folder;
  std::filesystem::path pem_file;

  // The folder stays empty until it has really been created, so a failure before that removes
  // nothing.
  ~Impl() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

TestCertificateAuthority::TestCertificateAuthority(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestCertificateAuthority::~TestCertificateAuthority() = default;

// Everything is collected in an Impl, and only a complete one becomes an authority. An early
// return destroys the Impl, along with the keys and any folder made so far.
std::expected<std::shared_ptr<TestCertificateAuthority>, std::string> TestCertificateAuthority::create(
    std::string common_name) {
  auto impl = std::make_unique<Impl>();
  impl->key = make_key();
  if (!impl->key) return std::unexpected(openssl_error("CA key"));
  // The null issuer and the CA's own key make this self-signed. CA:TRUE together with keyCertSign
  // is what allows it to vouch for server certificates.
  auto cert = make_certificate(impl->key.get(), common_name, nullptr, impl->key.get(),
                               {{NID_basic_constraints, "critical,CA:TRUE"},
                                {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                {NID_subject_key_identifier, "hash"}});
  if (!cert) return std::unexpected(cert.error());
  impl->certificate = std::move(*cert);
  auto pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, impl->certificate.get()); });
  if (!pem) return std::unexpected(pem.error());
  impl->certificate_pem = std::move(*pem);

  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "bv-test-ca-XXXXXX").string();
  // `ec` is tested first, so mkdtemp is not tried on a pattern without a valid temporary path.
  if (ec || ::mkdtemp(pattern.data()) == nullptr) return std::unexpected("cannot create a temporary folder");
  // Recorded right after creation, so that a failed write below still gets the folder removed.
  impl->folder = pattern;
  impl->pem_file = impl->folder / "ca.pem";
  {
    std::ofstream out(impl->pem_file, std::ios::binary);
    out << impl->certificate_pem;
    // Flushing here brings a write error to light, which the stream's destructor would swallow.
    if (!out.flush()) return std::unexpected("cannot write " + impl->pem_file.string());
  }
  return std::shared_ptr<TestCertificateAuthority>(new TestCertificateAuthority(std::move(impl)));
}

// The file goes away with the authority, so whoever uses this path must keep the authority alive.
const std::filesystem::path& TestCertificateAuthority::pem_file() const { return impl_->pem_file; }
const std::string& TestCertificateAuthority::certificate_pem() const { return impl_->certificate_pem; }

// Each call makes a new key and a certificate signed by the CA key, and returns both as PEM text.
// The authority keeps no copy of them.
std::expected<ServerIdentity, std::string> TestCertificateAuthority::issue_server_identity() const {
  Key key = make_key();
  if (!key) return std::unexpected(openssl_error("server key"));
  // Clients compare the address they connect to with the subject alternative names, so both
  // loopback addresses are listed beside localhost. "keyid:always" fails if the issuer has no key
  // identifier, so it relies on the one create() gives the CA certificate.
  auto cert = make_certificate(key.get(), "localhost", impl_->certificate.get(), impl_->key.get(),
                               {{NID_basic_constraints, "critical,CA:FALSE"},
                                {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                                {NID_ext_key_usage, "serverAuth"},
                                {NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost"},
                                {NID_subject_key_identifier, "hash"},
                                {NID_authority_key_identifier, "keyid:always"}});
  if (!cert) return std::unexpected(cert.error());
  ServerIdentity identity;
  auto cert_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert->get()); });
  // With no cipher and no passphrase the private key is written unencrypted, so it can be loaded
  // without a prompt.
  auto key_pem = to_pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  if (!cert_pem) return std::unexpected(cert_pem.error());
  if (!key_pem) return std::unexpected(key_pem.error());
  identity.certificate_pem = std::move(*cert_pem);
  identity.key_pem = std::move(*key_pem);
  return identity;
}

}  // namespace bv::testkit
