// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace veltrano::sim {

struct OpenSslFree {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
using X509Ptr = std::unique_ptr<X509, OpenSslFree>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, OpenSslFree>;

struct ServerCertificates {
  std::string ca_path;    // ca.pem: what clients trust
  std::string cert_path;  // server.pem
  std::string key_path;   // server-key.pem (owner-only)
  X509Ptr server_cert;
  EvpPkeyPtr server_key;
};

// Generates fresh keys and certificates into dir (created if missing), overwriting old ones.
bool CreateServerCertificates(const std::string& dir, ServerCertificates* out, std::string* error);

// A TLS server context (TLS 1.2 or newer) serving the certificate.
SslCtxPtr MakeServerContext(const ServerCertificates& certs, std::string* error);

}  // namespace veltrano::sim
