#include "Certificates.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace veltrano::sim {

namespace {

// Takes the oldest queued OpenSSL error and clears the rest, so a later failure never reports a
// stale one. Returns false so callers can write `return Fail(...)`. When the queue is empty, only
// `what` is stored.
bool Fail(std::string* error, const std::string& what) {
  unsigned long code = ERR_get_error();
  char text[256] = "";
  if (code != 0) ERR_error_string_n(code, text, sizeof(text));
  ERR_clear_error();
  *error = what + (code != 0 ? std::string(": ") + text : std::string());
  return false;
}

// EVP_EC_gen returns null on failure, which leaves the pointer empty; the caller checks for that.
EvpPkeyPtr NewEcKey() { return EvpPkeyPtr(EVP_EC_gen("P-256")); }

// The context binds issuer and subject so that "hash" can derive the subject key identifier from
// the certificate's public key, and "keyid:always" can copy the issuer's subject key identifier.
// The public key must therefore be set before this runs. X509_add_ext stores its own copy, so the
// extension built here is freed afterwards.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Builds a certificate for key, issued by issuer (self-signed when issuer is null).
X509Ptr MakeCertificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                        bool is_ca) {
  X509Ptr cert(X509_new());
  if (!cert) return nullptr;
  // Sixteen random bytes with the top bit cleared give a positive DER integer of at most 127 bits.
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof(serial_bytes)) != 1) return nullptr;
  serial_bytes[0] &= 0x7F;  // serial numbers are positive
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof(serial_bytes), nullptr);
  bool ok = serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  // Version numbers count from zero, so 2 means X.509 v3, which is needed to carry extensions.
  ok = ok && X509_set_version(cert.get(), 2) == 1;
  // A little back-dating tolerates clocks that differ by a few minutes.
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr;
  // Valid for 30 days (2,592,000 seconds) from now, and from one hour before now.
  ok = ok && X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr;
  ok = ok && X509_set_pubkey(cert.get(), key) == 1;
  X509_NAME* name = X509_get_subject_name(cert.get());
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("zorvik-sim"), -1, -1,
                                  0) == 1 &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                  0) == 1;
  // For a self-signed certificate the signer is the certificate itself, so its issuer name equals
  // its subject name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  ok = ok && X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1;
  // The server's authority key identifier below reads the CA's subject key identifier, so the CA
  // must have been built by this same call.
  ok = ok && AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (is_ca) {
    ok =
        ok && AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    ok = ok && AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    ok = ok && AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    ok = ok && AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // Any earlier failure skips signing, and the unique_ptr frees the partly built certificate. For
  // the self-signed CA, the caller passes the certificate's own key as issuer_key.
  ok = ok && X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0;
  if (!ok) return nullptr;
  return cert;
}

// Writes the certificate when cert is non-null, and otherwise the private key unencrypted.
bool WritePem(const std::string& path, mode_t mode, X509* cert, EVP_PKEY* key, std::string* error) {
  // Created with the final mode, so a private key is never readable by others even briefly.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(error, "cannot create " + path);
  // open's mode applies only to a newly created file and is masked by the umask. fchmod also sets
  // the mode on an existing file that O_TRUNC reuses.
  fchmod(fd, mode);
  FILE* file = fdopen(fd, "w");
  if (file == nullptr) {
    // fdopen failed, so no FILE owns the descriptor yet and it must be closed here. After success,
    // fclose closes it.
    close(fd);
    return Fail(error, "cannot open " + path);
  }
  bool ok = cert != nullptr
                ? PEM_write_X509(file, cert) == 1
                : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose runs even when the PEM write failed, so the descriptor is always released. A failed
  // flush also counts as a failed write.
  ok = fclose(file) == 0 && ok;
  return ok || Fail(error, "cannot write " + path);
}

}  // namespace

// The CA key is freed when this returns, so nothing more can be signed with it. On failure, out
// may already hold the paths but not the certificate or the key.
bool CreateServerCertificates(const std::string& dir, ServerCertificates* out, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Making the paths absolute keeps them usable after a change of working directory.
  std::filesystem::path base = std::filesystem::absolute(dir, ec);
  if (ec) return Fail(error, "cannot use certificate folder " + dir);

  EvpPkeyPtr ca_key = NewEcKey();
  EvpPkeyPtr server_key = NewEcKey();
  if (!ca_key || !server_key) return Fail(error, "key generation failed");
  X509Ptr ca = MakeCertificate(ca_key.get(), "zorvik-sim test CA", nullptr, ca_key.get(), true);
  if (!ca) return Fail(error, "CA certificate creation failed");
  X509Ptr server = MakeCertificate(server_key.get(), "localhost", ca.get(), ca_key.get(), false);
  if (!server) return Fail(error, "server certificate creation failed");

  out->ca_path = (base / "ca.pem").string();
  out->cert_path = (base / "server.pem").string();
  out->key_path = (base / "server-key.pem").string();
  if (!WritePem(out->ca_path, 0644, ca.get(), nullptr, error) ||
      !WritePem(out->cert_path, 0644, server.get(), nullptr, error) ||
      !WritePem(out->key_path, 0600, nullptr, server_key.get(), error)) {
    return false;
  }
  // The certificate and key are handed over only after all three files were written.
  out->server_cert = std::move(server);
  out->server_key = std::move(server_key);
  return true;
}

// Expects certs filled by a successful CreateServerCertificates; an empty certificate or key makes
// the loading step fail.
SslCtxPtr MakeServerContext(const ServerCertificates& certs, std::string* error) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) {
    Fail(error, "SSL_CTX_new failed");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_use_certificate(ctx.get(), certs.server_cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), certs.server_key.get()) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    Fail(error, "cannot load the server certificate");
    return nullptr;
  }
  return ctx;
}

}  // namespace veltrano::sim
