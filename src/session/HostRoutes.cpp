/*
 * Validates comma-separated address lists and drives the platform's route helper to pin host
 * routes through the brand adapter. Two values are shared behind one mutex: the accumulated list
 * of routes to delete at logout, and the interface index from the last accepted add. RouteHostList
 * filters the list, deletes the old routes, records the list and then adds; ForgetHostRoutes
 * resets both values.
 */
#include "session/HostRoutes.h"

#include <mutex>

#include "foundation/Logging.h"
#include "foundation/TextUtils.h"
#include "platform/Platform.h"
#include "platform/linux/RouteTable.h"
#include "session/OrchestratorUrls.h"

namespace veltrano {

namespace {

std::mutex g_routes_mutex;
std::string g_routes_to_delete;
int32_t g_pinned_index = -1;

// Empty elements are skipped: ",a,,b," gives "a" and "b", and an empty list gives nothing.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string item =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) items.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// Exactly four parts of 0-255, an optional prefix length of 0-32.
bool IsIPv4OrPrefix(const std::string& item) { return platform::ParseIPv4Prefix(item).has_value(); }

}  // namespace

std::string FilterIPv4List(const std::string& list) {
  std::string kept;
  for (const auto& item : SplitList(list)) {
    if (!IsIPv4OrPrefix(item)) {
      WriteLogF(kLogWarn, "Dropped an address that is not IPv4: %s", {item});
      continue;
    }
    if (!kept.empty()) kept += ",";
    kept += item;
  }
  return kept;
}

bool ListContains(const std::string& list, const std::string& element) {
  for (const auto& item : SplitList(list))
    if (item == element) return true;
  return false;
}

int32_t RouteHostList(const std::string& list) {
  std::string checked = FilterIPv4List(list);
  // When no address is valid or there is no route helper, nothing is called and 0 is returned.
  if (checked.empty()) return 0;
  auto* helper = platform::CurrentPlatform().route_helper;
  if (!helper) return 0;
  // The delete always runs before the add. Its failure is only logged, and the add still runs.
  int32_t hr = helper->DeleteHostRoutes(checked, 0);
  if (hr < 0)
    WriteLogF(kLogError, "Helper service method %s failed with code 0x%08X",
              {"DeleteHostRoutes", hr});
  // The list is recorded before the add, so it is scheduled for deletion at logout even when the
  // add fails.
  RememberHostRoutes(checked);
  int32_t index = -1;
  hr = helper->AddHostRoutes(checked, kBrandAdapter, index);
  // An add that reports the routes already exist still updates the pinned index. The add's code is
  // returned either way.
  if (hr < 0 && hr != platform::kHrAlreadyExists) {
    WriteLogF(kLogError, "Helper service method %s failed with code 0x%08X", {"AddHostRoutes", hr});
  } else {
    std::lock_guard lock(g_routes_mutex);
    g_pinned_index = index;
  }
  return hr;
}

std::string HostRoutesToDelete() {
  std::lock_guard lock(g_routes_mutex);
  return g_routes_to_delete;
}

void RememberHostRoutes(const std::string& list) {
  std::lock_guard lock(g_routes_mutex);
  for (const auto& item : SplitList(list)) {
    if (ListContains(g_routes_to_delete, item)) continue;
    if (!g_routes_to_delete.empty()) g_routes_to_delete += ",";
    g_routes_to_delete += item;
  }
}

void ForgetHostRoutes() {
  std::lock_guard lock(g_routes_mutex);
  g_routes_to_delete.clear();
  g_pinned_index = -1;
}

int32_t PinnedInterfaceIndex() {
  std::lock_guard lock(g_routes_mutex);
  return g_pinned_index;
}

void AddServerHostRoutes(const std::string& url) {
  std::string host = UrlHost(url);
  // A port is not part of the name to resolve.
  if (size_t colon = host.rfind(':');
      colon != std::string::npos && host.find(']') == std::string::npos)
    host.erase(colon);
  if (host.empty()) return;
  std::string addresses;
  // On failure, the log shows the host together with whatever ResolveHostIPv4 left in addresses.
  if (!ResolveHostIPv4(host, addresses)) {
    WriteLogF(kLogWarn, "Failed to resolve %s: %s", {host, addresses});
    return;
  }
  RouteHostList(addresses);
}

}  // namespace veltrano
