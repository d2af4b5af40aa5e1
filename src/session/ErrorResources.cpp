/*
 * Keeps the process-wide error-text tables and the refresher callback behind a single mutex.
 * Readers receive copies or single looked-up values, so no caller keeps holding the lock.
 */
#include "session/ErrorResources.h"

#include <mutex>

namespace veltrano {

namespace {

std::mutex g_tables_mutex;
ErrorResourceTables g_tables;
ErrorResourceRefresher g_refresher;

}  // namespace

void SetErrorResourceTables(ErrorResourceTables tables) {
  std::lock_guard lock(g_tables_mutex);
  g_tables = std::move(tables);
}

ErrorResourceTables CurrentErrorResourceTables() {
  std::lock_guard lock(g_tables_mutex);
  return g_tables;
}

std::optional<std::string> LookupErrorResource(int code, bool chinese) {
  std::lock_guard lock(g_tables_mutex);
  const auto& table = chinese ? g_tables.chinese : g_tables.english;
  // An empty table answers nullopt before any search.
  if (table.empty() || code < table.begin()->first) return std::nullopt;
  auto it = table.find(code);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

bool IsVersionTooLow(int code) {
  std::lock_guard lock(g_tables_mutex);
  return g_tables.version_too_low.count(code) != 0;
}

void SetErrorResourceRefresher(ErrorResourceRefresher refresher) {
  std::lock_guard lock(g_tables_mutex);
  g_refresher = std::move(refresher);
}

void RefreshErrorResources(const std::string& version, const std::string& url) {
  // The refresher is copied under the lock and called only after the lock is released. The mutex
  // is not recursive, so a refresher that stores new tables through SetErrorResourceTables would
  // otherwise block on it.
  ErrorResourceRefresher refresher;
  {
    std::lock_guard lock(g_tables_mutex);
    refresher = g_refresher;
  }
  if (refresher) refresher(version, url);
}

}  // namespace veltrano
