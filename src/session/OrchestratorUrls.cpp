/*
 * Text helpers for orchestrator URLs. They cut an auth URL back to its origin, join paths, compose
 * and save the AuthUrl setting, and check that a typed domain is a host with an optional port.
 * They also form-encode values, extract a URL's scheme or host, read the discovery URLs from
 * settings and check numeric customer IDs. The functions share no state; only ComposeAuthUrl and
 * the discovery getters touch the settings store.
 */
#include "session/OrchestratorUrls.h"

#include <strings.h>

#include <cctype>
#include <string_view>

#include "build_config.h"
#include "foundation/Logging.h"
#include "foundation/SettingsBatch.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"

namespace veltrano {

std::string OrchestratorOrigin(const std::string& auth_url) {
  size_t scheme = auth_url.find("://");
  size_t path_start = scheme == std::string::npos ? 0 : auth_url.find('/', scheme + 3);
  if (path_start == std::string::npos) return auth_url;
  size_t api = auth_url.find("/api", path_start);
  return api == std::string::npos ? auth_url : auth_url.substr(0, api);
}

std::string JoinUrlPath(const std::string& origin, const std::string& path) {
  std::string base = origin;
  std::string tail = path;
  if (!base.empty() && base.back() == '/') base.pop_back();
  if (!tail.empty() && tail.front() == '/') tail.erase(0, 1);
  return base + "/" + tail;
}

std::string ComposeAuthUrl(const std::string& domain, uint32_t* save_error, SettingsBatch* batch) {
  std::string d = domain;
  // One trailing slash is dropped, unless the domain is only "/".
  if (d.size() > 1 && d.back() == '/') d.pop_back();
  bool ipv4 = IsIPv4Text(d);
  std::string url = d + kAuthPath;
  // A scheme is added only when the text contains no "http" anywhere: http for an IPv4 address,
  // https otherwise.
  if (url.find("http") == std::string::npos) url = (ipv4 ? "http://" : "https://") + url;
  WriteLogId(kLogInfo, 254, {url});
  uint32_t error = 0;
  // With a batch, the write is deferred to the batch and save_error reports 0. Otherwise
  // save_error carries the settings store's error.
  if (batch) {
    batch->SetString("AuthUrl", url);
  } else {
    SetSettingString("AuthUrl", url, &error);
  }
  if (save_error) *save_error = error;
  return url;
}

namespace {

bool IsDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A DNS name (labels of letters, digits and inner hyphens) or a dotted IPv4 address.
bool IsHostName(std::string_view host) {
  // The host may be at most 253 bytes in total, and each label 1 to 63 bytes.
  if (host.empty() || host.size() > 253) return false;
  std::string_view last;
  size_t start = 0;
  for (;;) {
    const size_t dot = host.find('.', start);
    std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (unsigned char c : label) {
      if (!isalnum(c) && c != '-') return false;
    }
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // No top-level name is all digits: such a host must be a whole IPv4 address.
  if (!IsDigits(last)) return true;
  int parts = 0;
  start = 0;
  for (;;) {
    const size_t dot = host.find('.', start);
    std::string_view part = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!IsDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

bool IsOrchestratorDomain(const std::string& domain) {
  std::string_view rest = domain;
  // At most one scheme is removed, and it is matched without regard to case. One trailing slash is
  // removed as well, so any other '/' later fails the host check.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (rest.size() >= scheme.size() &&
        strncasecmp(rest.data(), scheme.data(), scheme.size()) == 0) {
      rest.remove_prefix(scheme.size());
      break;
    }
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string_view host = rest;
  std::string_view port;
  // A bracketed host gets a loose IPv6 check: only hex digits, colons and dots, with at least one
  // colon. "[::1]" and "[::1]:8443" pass; text after ']' that is not ":port" fails.
  if (rest.starts_with("[")) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    if (host.empty() ||
        host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos ||
        host.find(':') == std::string_view::npos)
      return false;
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // Without brackets, the first colon splits host from port, so an unbracketed IPv6 address is
    // refused.
    const size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (!IsHostName(host)) return false;
  }
  // The five-digit cap keeps stoi in range. The port must be 1 to 65535, so ":0" and ":65536"
  // fail.
  if (!port.empty() && (!IsDigits(port) || port.size() > 5 || std::stoi(std::string(port)) < 1 ||
                        std::stoi(std::string(port)) > 65535))
    return false;
  return true;
}

std::string FormEncode(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    // Unreserved characters pass unchanged. Every other byte, space included, becomes '%' followed
    // by two uppercase hex digits, so "a b&c" gives "a%20b%26c". Each byte of a multi-byte
    // character is encoded separately.
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string UrlScheme(const std::string& url) {
  const size_t end = url.find("://");
  std::string scheme = end == std::string::npos ? std::string() : url.substr(0, end);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

std::string UrlHost(const std::string& url) {
  size_t start = url.find("//");
  if (start == std::string::npos) return {};
  start += 2;
  size_t end = url.find('/', start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string DiscoveryPrimaryUrl() {
  // Read from settings, with the build-time value passed as the default.
  return GetSettingPlainString("DiscoveryPrimaryUrl", VELTRANO_DISCOVERY_PRIMARY);
}

std::string DiscoveryBackupUrl() {
  return GetSettingPlainString("DiscoveryBackupUrl", VELTRANO_DISCOVERY_BACKUP);
}

bool IsNumericCustomerId(const std::string& id) {
  // Accepts 1 to 18 decimal digits; 18 digits always fit in a signed 64-bit integer.
  return !id.empty() && id.size() <= 18 && id.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace veltrano
