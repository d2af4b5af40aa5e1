// Downloading the orchestrator's error-text tables and caching them in the settings.
#pragma once

#include <string>

#include "session/ErrorResources.h"

namespace veltrano {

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
