// Host routes through the client's adapter for the servers it must keep reaching while a
// tunnel is up, and the list of routes to delete at logout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltrano {

inline constexpr char kBrandAdapter[] = "ZORVIK";

// Keeps the elements of a comma-separated list that are IPv4 addresses or prefixes
// ("a.b.c.d" or "a.b.c.d/n"); every other element is logged and dropped.
std::string FilterIPv4List(const std::string& list);

// Element-wise membership in a comma-separated list.
bool ListContains(const std::string& list, const std::string& element);

// Deletes host routes for the list, remembers it for deletion at logout, then adds host routes
// through the brand adapter. Returns the helper's answer to the add (0 when the list is empty).
int32_t RouteHostList(const std::string& list);

// The routes added during this session (comma-separated), for deletion at logout.
std::string HostRoutesToDelete();
void RememberHostRoutes(const std::string& list);
void ForgetHostRoutes();

// Routes the addresses of the URL's host through the client's adapter.
void AddServerHostRoutes(const std::string& url);

// The interface index the helper reported when it last added host routes (-1 before).
int32_t PinnedInterfaceIndex();

}  // namespace veltrano
