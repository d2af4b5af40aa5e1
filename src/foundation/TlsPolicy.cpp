/*
 * Decides whether the HTTP client may use TLS 1.2 by combining the client's own minimum, read from
 * a plain setting, with the protocol bounds OpenSSL puts on a fresh client context. Versions are
 * passed around as 10..13, with 0 for no bound or an unknown value.
 */
#include "foundation/TlsPolicy.h"

#include <openssl/ssl.h>

#include "foundation/SettingsStore.h"

namespace veltrano {

namespace {

// Unknown protocol constants, and the 0 that OpenSSL reports when there is no bound, map to 0.
int VersionNumber(long openssl_version) {
  switch (openssl_version) {
    case TLS1_VERSION:
      return 10;
    case TLS1_1_VERSION:
      return 11;
    case TLS1_2_VERSION:
      return 12;
    case TLS1_3_VERSION:
      return 13;
    default:
      return 0;
  }
}

}  // namespace

int ClientTlsMinimumVersion() {
  // Only the exact text "1.3" raises the minimum; "1.2", empty or any other text gives 12.
  return GetSettingPlainString(kTlsMinimumSetting, "1.2") == "1.3" ? 13 : 12;
}

void LibraryTlsBounds(int& minimum, int& maximum) {
  minimum = 0;
  maximum = 0;
  // If the context cannot be made, both bounds stay 0, which callers read as no bound.
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) return;
  minimum = VersionNumber(SSL_CTX_get_min_proto_version(context));
  maximum = VersionNumber(SSL_CTX_get_max_proto_version(context));
  SSL_CTX_free(context);
}

bool ClientAllowsTls12(std::string* detail) {
  int minimum = 0;
  int maximum = 0;
  LibraryTlsBounds(minimum, maximum);
  std::string why;
  // First reason wins: the client setting, then a library maximum below 1.2, then a library
  // minimum above 1.2. Bounds of 0 never block, and an empty reason means allowed.
  if (ClientTlsMinimumVersion() > 12)
    why = std::string("the setting ") + kTlsMinimumSetting + " asks for TLS 1.3 or later";
  else if (maximum != 0 && maximum < 12)
    why = "the system's TLS library is configured for versions below TLS 1.2 only";
  else if (minimum > 12)
    why = "the system's TLS library is configured for TLS 1.3 or later only";
  if (detail) *detail = why;
  return why.empty();
}

}  // namespace veltrano
