// Loading, fetching and parsing the orchestrator's error-text tables.
#include "auth/ErrorResourceLoader.h"

#include <cstdlib>
#include <mutex>

#include "foundation/DeviceIdentity.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "session/OrchestratorUrls.h"

namespace veltrano {

namespace {

// Guards only g_loaded_version; the tables themselves are installed through
// SetErrorResourceTables.
std::mutex g_version_mutex;
std::string g_loaded_version;

std::string LoadedVersion() {
  std::lock_guard lock(g_version_mutex);
  return g_loaded_version;
}

// The tables are installed before the version is recorded, so a non-empty version means tables
// were set at least once.
void Load(const std::string& text, const std::string& version) {
  SetErrorResourceTables(ParseErrorResources(text));
  std::lock_guard lock(g_version_mutex);
  g_loaded_version = version;
}

// The user's region, standing for the system's geographic name: from the locale variables
// ("zh_CN.UTF-8" -> "CN"). The language is the one the program shows (UiLanguage; the locale's
// when no window chose one), so a cache written under the other language is fetched again.
std::string LocaleName() {
  // The first non-empty variable wins, in the order LC_ALL, LC_MESSAGES, LANG.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(var); v && *v) return v;
  }
  return {};
}

std::string RegionName() {
  std::string locale = LocaleName();
  size_t underscore = locale.find('_');
  if (underscore == std::string::npos) return {};
  // "zh_CN.UTF-8" gives "CN" and "en_GB" gives "GB" (with no '.' or '@', the length overflows and
  // substr takes the rest); a locale without '_' such as "C" gives "".
  return locale.substr(underscore + 1, locale.find_first_of(".@", underscore) - underscore - 1);
}

uint32_t DefaultLangId() {
  if (const uint32_t shown = UiLanguage(); shown != 0) return shown;
  // rfind(…, 0) == 0 is a prefix test: "zh_CN.UTF-8" gives the simplified-Chinese ID, anything
  // else gives 1033.
  return LocaleName().rfind("zh_CN", 0) == 0 ? kLangChineseSimplified : 1033;  // no window
}

std::string RemoveQuotes(std::string text) {
  std::erase(text, '"');
  return text;
}

}  // namespace

ErrorResourceTables ParseErrorResources(const std::string& text_in) {
  ErrorResourceTables tables;
  // The appended comma lets text that ends in '}' yield its last object through the "}," split;
  // otherwise the rest after the last "}," forms the final chunk.
  std::string text = text_in + ",";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("},", start);
    std::string object =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
    start = end == std::string::npos ? text.size() : end + 2;
    // -1 marks a chunk without an error code, which is skipped; a real code of -1 can therefore
    // never be recorded.
    int code = GetJsonInt(object, "error_Code", -1);
    if (code == -1) continue;
    std::string en = RemoveQuotes(GetJsonString(object, "en"));
    std::string cn = RemoveQuotes(GetJsonString(object, "cn"));
    // Empty texts are not stored, so a code may appear in one language table only.
    if (!en.empty()) tables.english[code] = en;
    if (!cn.empty()) tables.chinese[code] = cn;
    if (GetJsonBool(object, "clientVersionLow", 0) == 1) tables.version_too_low.insert(code);
  }
  return tables;
}

void UpdateErrorResources(const std::string& answer) {
  std::string version = GetJsonString(answer, "errorResourceVersion");
  std::string url = GetJsonString(answer, "errorResourceDownloadUrl");
  // Nothing is downloaded when the answer names no version or address, or when that version is
  // already loaded.
  if (version.empty() || url.empty() || version == LoadedVersion()) return;
  std::string bytes;
  uint32_t status = 0;
  CHttpClient client;
  uint32_t error = client.GetRequest(url, bytes, status);
  if (error != 0 || status != 200) {
    WriteDebugLogId(575, {error, url, status});
    return;
  }
  std::string text = ResponseText(bytes);
  // The cache is saved together with the region and language ID, so LoadCachedErrorResources
  // reuses it only under the same region and language.
  SetSettingBinaryString("OrchErroResBinary", text);
  SetSettingString("OrchErroResVersion", version);
  SetSettingString("GeoId", RegionName());
  SetSettingInt("LangId", DefaultLangId());
  Load(text, version);
}

bool LoadCachedErrorResources() {
  // The refresher is installed on every call, so a later version seen elsewhere goes through
  // UpdateErrorResources; its arguments are pasted into the JSON text unescaped.
  SetErrorResourceRefresher([](const std::string& version, const std::string& url) {
    UpdateErrorResources("{\"errorResourceVersion\":\"" + version +
                         "\",\"errorResourceDownloadUrl\":\"" + url + "\"}");
  });
  auto tables = CurrentErrorResourceTables();
  // Tables already loaded in memory, with both languages non-empty, are used without reading
  // settings.
  if (!LoadedVersion().empty() && !tables.english.empty() && !tables.chinese.empty()) return true;
  std::string version = GetSettingString("OrchErroResVersion");
  std::string data = GetSettingBinaryString("OrchErroResBinary");
  if (!version.empty() && !data.empty() && GetSettingString("GeoId") == RegionName() &&
      GetSettingInt("LangId", 0) == DefaultLangId()) {
    Load(data, version);
    return true;
  }
  return false;
}

void EnsureErrorResources(const std::string& path, const std::string& auth_url) {
  if (LoadCachedErrorResources()) return;
  std::string base = OrchestratorOrigin(auth_url);
  // A trailing slash is ensured so that path is joined as a child of the orchestrator origin.
  if (base.empty() || base.back() != '/') base += "/";
  std::string customer_id = GetSettingString("CustomerId");
  std::string bytes;
  uint32_t status = 0;
  CHttpClient client;
  // An empty POST to the orchestrator, identified by the stored customer ID and the device serial;
  // its answer carries the version and download address.
  uint32_t error =
      client.PostRequest(base + path, "", bytes, status, customer_id, GetDeviceSerial(), true);
  std::string answer = ResponseText(bytes);
  if (error != 0 || status != 200) {
    WriteDebugLogId(173, {error, answer, status});
    return;
  }
  WriteLogIdPlain(572, kLogInfo);
  UpdateErrorResources(answer);
}

// Clears tables, refresher and version, so the next LoadCachedErrorResources reads the settings
// again.
void ResetErrorResourcesForTesting() {
  SetErrorResourceTables({});
  SetErrorResourceRefresher(nullptr);
  std::lock_guard lock(g_version_mutex);
  g_loaded_version.clear();
}

}  // namespace veltrano
