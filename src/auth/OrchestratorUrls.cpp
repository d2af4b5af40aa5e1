/*
 * Derives orchestrator addresses by scanning text, with no URL parser. It yields the origin before
 * "/api", joined paths, the sign-in URL composed from a typed domain (saved as "AuthUrl"),
 * percent-encoding, the host part, and the discovery addresses from the settings or the build
 * defaults.
 */
#include "auth/OrchestratorUrls.h"

#include "build_config.h"
#include "foundation/Logging.h"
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

std::string ComposeAuthUrl(const std::string& domain, uint32_t* save_error) {
  std::string d = domain;
  if (d.size() > 1 && d.back() == '/') d.pop_back();
  bool ipv4 = IsIPv4Text(d);
  std::string url = d + kAuthPath;
  if (url.find("http") == std::string::npos) url = (ipv4 ? "http://" : "https://") + url;
  WriteLogId(kLogInfo, 254, {url});
  uint32_t error = 0;
  SetSettingString("AuthUrl", url, &error);
  if (save_error) *save_error = error;
  return url;
}

std::string FormEncode(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // A space becomes "%20", and the UTF-8 bytes C3 A9 become "%C3%A9".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string UrlHost(const std::string& url) {
  size_t start = url.find("//");
  if (start == std::string::npos) return {};
  start += 2;
  size_t end = url.find('/', start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string DiscoveryPrimaryUrl() {
  return GetSettingPlainString("DiscoveryPrimaryUrl", VELTRANO_DISCOVERY_PRIMARY);
}

std::string DiscoveryBackupUrl() { return GetSettingPlainString("DiscoveryBackupUrl", VELTRANO_DISCOVERY_BACKUP); }

}  // namespace veltrano
