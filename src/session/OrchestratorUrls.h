// How orchestrator URLs are formed from the stored authentication URL.
#pragma once

#include <string>

namespace veltrano {

class SettingsBatch;

inline constexpr char kAuthPath[] = "/api/mobile/v2/auth";
inline constexpr char kOrchInfoPath[] = "/api/mobile/v1/orchinfo";

// The URL cut before the first "/api" of its path (the whole URL when its path has none).
// Only the path is searched, so a host name that happens to contain "/api" is never cut.
std::string OrchestratorOrigin(const std::string& auth_url);

// origin + path, with exactly one slash between them.
std::string JoinUrlPath(const std::string& origin, const std::string& path);

// Domain from discovery -> "AuthUrl" (scheme added when missing: http for an IPv4 domain,
// https otherwise). Logs numbered message 254 and saves "AuthUrl"; `save_error` gets 0 or the
// store's error. With `batch`, "AuthUrl" goes into it instead, to be written with it.
std::string ComposeAuthUrl(const std::string& domain, uint32_t* save_error = nullptr,
                           SettingsBatch* batch = nullptr);

// Whether a discovery answer's domain names an orchestrator: a host name, an IPv4 address or a
// bracketed IPv6 address, with an optional port, an optional "http://" or "https://" in front
// and one optional "/" at the end; nothing else (no path, query, user or white space).
bool IsOrchestratorDomain(const std::string& domain);

// A form value: everything but unreserved characters percent-encoded, so a value can never add
// or change a field of the form.
std::string FormEncode(const std::string& value);

// The host of a URL: the text between "//" and the next "/" (or the end).
std::string UrlHost(const std::string& url);

// The scheme of a URL in lower case ("https"); empty when it has no "://".
std::string UrlScheme(const std::string& url);

// A customer ID that goes unquoted into JSON bodies must be digits only.
bool IsNumericCustomerId(const std::string& id);

// The built-in discovery servers, overridable by settings "DiscoveryPrimaryUrl" and
// "DiscoveryBackupUrl" (base URLs; the discovery path is appended).
std::string DiscoveryPrimaryUrl();
std::string DiscoveryBackupUrl();

}  // namespace veltrano
