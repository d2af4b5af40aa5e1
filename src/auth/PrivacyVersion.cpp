/*
 * Fetches the published privacy-policy version from the orchestrator origin derived from the
 * primary discovery URL, and falls back to the backup discovery URL when the primary gives
 * nothing. The result of each fetch is cached under a mutex so other threads can read it through
 * CurrentPrivacyVersion. The file also turns an eight-character version into a display date and
 * compares two versions as UTF-16 text. It builds the policy and agreement addresses on the
 * primary origin, adding a Chinese language query when the UI language is Chinese.
 */
#include "auth/PrivacyVersion.h"

#include <cstdlib>
#include <mutex>

#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/TextEncoding.h"
#include "session/OrchestratorUrls.h"

namespace veltrano {

namespace {

// Guards g_current: FetchPrivacyVersion writes it and CurrentPrivacyVersion reads it.
std::mutex g_privacy_version_mutex;
// Every fetch overwrites this, including with an empty result when both servers fail, so a failed
// fetch clears any version fetched before.
std::string g_current;

std::string FetchFrom(const std::string& discovery_url) {
  std::string url =
      JoinUrlPath(OrchestratorOrigin(discovery_url), "/static/version/privacyversion.json");
  std::string bytes;
  uint32_t status = 0;
  CHttpClient client;
  uint32_t error = client.GetRequest(url, bytes, status);
  // A transport error or any status other than 200 yields an empty version, which makes
  // FetchPrivacyVersion try the backup.
  if (error != 0 || status != 200) {
    WriteDebugLogF("Failed to get privacy policy version, url: %s, statusCode: %d, result: %u",
                   {url, status, error});
    return {};
  }
  return GetJsonString(ResponseText(bytes), "sdwan_privacy_version");
}

std::string DocumentUrl(const char* path) {
  std::string url = OrchestratorOrigin(DiscoveryPrimaryUrl()) + path;
  if (UiLanguage() == kLangChineseSimplified) url += "?lang=zh";
  return url;
}

}  // namespace

std::string FetchPrivacyVersion() {
  std::string version = FetchFrom(DiscoveryPrimaryUrl());
  // The backup is asked only when the primary produced an empty version.
  if (version.empty()) version = FetchFrom(DiscoveryBackupUrl());
  std::lock_guard lock(g_privacy_version_mutex);
  g_current = version;
  return version;
}

std::string CurrentPrivacyVersion() {
  std::lock_guard lock(g_privacy_version_mutex);
  return g_current;
}

std::string FormatPrivacyDate(const std::string& version) {
  // Only exactly eight characters are split, for example "20230515" into year 2023, month 05 and
  // day 15.
  if (version.size() != 8) return {};
  std::string year = version.substr(0, 4), month = version.substr(4, 2), day = version.substr(6, 2);
  if (UiLanguage() == kLangChineseSimplified)
    return FormatText("更新于%s年%s月%s日", {year, month, day});
  static const char* kMonths[] = {"January",   "February", "March",    "April",
                                  "May",       "June",     "July",     "August",
                                  "September", "October",  "November", "December"};
  int m = std::atoi(month.c_str());
  // atoi gives 0 for a month that is not a number, so "2023ab15" returns empty here; only this
  // English path checks the month.
  if (m < 1 || m > 12) return {};
  return FormatText("Updated on %s %s, %s", {kMonths[m - 1], day, year});
}

bool PrivacyVersionIsNewer(const std::string& fetched, const std::string& accepted) {
  std::u16string a = Utf8ToUtf16(fetched), b = Utf8ToUtf16(accepted);
  // The comparison is lexicographic, not numeric: "20230515" is newer than "20221231" because '3'
  // > '2' at index 3. A proper prefix of the other text counts as older.
  return a.compare(b) > 0;
}

std::string PrivacyPolicyUrl() { return DocumentUrl("/policy.html"); }

std::string UserAgreementUrl() { return DocumentUrl("/user_agreement.html"); }

}  // namespace veltrano
