// The orchestrator's error-text tables (English and Chinese) and the codes that mean "client
// version too low", as last downloaded. The download and the settings cache are registered by
// the resource loader; until one is registered the tables stay as they are (empty at start).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace veltrano {

struct ErrorResourceTables {
  std::map<int, std::string> english;
  std::map<int, std::string> chinese;
  std::set<int> version_too_low;
};

void SetErrorResourceTables(ErrorResourceTables tables);
ErrorResourceTables CurrentErrorResourceTables();

// The text for `code` in the table of the language; a code below the table's smallest code is
// not looked up.
std::optional<std::string> LookupErrorResource(int code, bool chinese);
bool IsVersionTooLow(int code);

// Called with an answer's "errorResourceVersion" and "errorResourceDownloadUrl" when the
// cached tables are stale or empty.
using ErrorResourceRefresher =
    std::function<void(const std::string& version, const std::string& url)>;
void SetErrorResourceRefresher(ErrorResourceRefresher refresher);
void RefreshErrorResources(const std::string& version, const std::string& url);

// Registers the refresher above and loads the tables from the settings cache when it was written
// for the user's current region and language. True when tables are loaded (now or before).
// Called at start, so that a process that never signs in (a stored token, an error before the
// sign-in step) still shows the orchestrator's texts and knows the "version too low" codes.
bool LoadCachedErrorResources();
// LoadCachedErrorResources, and when nothing is cached, fetches the tables from the orchestrator
// (`path` next to `auth_url`, normally "s/mobile/error/resource/url").
void EnsureErrorResources(const std::string& path, const std::string& auth_url);
// An answer naming "errorResourceVersion" and "errorResourceDownloadUrl": downloads and stores
// the file unless that version is already loaded.
void UpdateErrorResources(const std::string& answer);
// The resource file -> tables.
ErrorResourceTables ParseErrorResources(const std::string& text);
// Forgets the loaded tables and version (tests).
void ResetErrorResourcesForTesting();

}  // namespace veltrano
