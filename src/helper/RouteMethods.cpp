// The route object's methods: routes on the adapter "ZORVIK" and host routes through the
// current default route's gateway, each recorded before it is made.
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/JsonText.h"
#include "helper/HelperLog.h"
#include "helper/HelperMethods.h"

namespace veltrano::helper {

using platform::Ipv4Prefix;
using platform::Ipv4Route;

namespace {

bool SameDestination(const Ipv4Route& route, const std::vector<Ipv4Prefix>& list) {
  for (const Ipv4Prefix& prefix : list)
    if (route.destination == prefix) return true;
  return false;
}

// Linux interface names are at most 15 characters, since IFNAMSIZ of 16 includes the terminator.
bool ValidLinkName(const std::string& name) { return !name.empty() && name.size() < 16; }

}  // namespace

// Record first, then make. The route is saved to the made-state file before AddRoute, so a crash
// between the two leaves at most a recorded route that the next start tries to remove, never an
// unrecorded one. If saving fails, nothing is added.
int HelperMethods::MakeRoute(const Ipv4Route& route, RouteOwner owner) {
  made_.routes().push_back({route, owner});
  if (int rc = made_.Save(); rc != 0) {
    made_.routes().pop_back();
    Log(LogPriority::kError, std::string("Cannot record a route: ") + std::strerror(rc));
    return rc;
  }
  const int rc = routes_.AddRoute(route);
  if (rc != 0) {
    // Not made (an existing route is someone else's, or an earlier call's): not ours to remove.
    made_.routes().pop_back();
    made_.Save();
  }
  return rc;
}

// Erases each matching record even when the kernel delete fails, so a route that cannot be removed
// is logged once and then forgotten. The file is saved once, after the loop.
void HelperMethods::RemoveMadeRoutes(const std::function<bool(const MadeRoute&)>& match) {
  auto& list = made_.routes();
  for (auto it = list.begin(); it != list.end();) {
    if (!match(*it)) {
      ++it;
      continue;
    }
    const int rc = routes_.DeleteRoute(it->route);
    // ESRCH: already gone (its link went away, or someone removed it).
    if (rc != 0 && rc != ESRCH)
      Log(LogPriority::kWarning, "Cannot remove the route to " +
                                     platform::FormatIPv4Prefix(it->route.destination) + ": " +
                                     std::strerror(rc));
    it = list.erase(it);
  }
  made_.Save();
}

// Every host route goes through the gateway and interface of the default route outside the adapter
// that DefaultRoute returns. EEXIST sets kHrAlreadyExists and the loop goes on. Any other failure
// stops the loop and leaves the routes already made in place and recorded.
HResult HelperMethods::MakeHostRoutes(const std::vector<Ipv4Prefix>& list, RouteOwner owner) {
  if (list.empty()) return 0;
  const int adapter = platform::RouteTable::LinkIndex(kAdapterName);
  const auto gateway = routes_.DefaultRoute(adapter);
  if (!gateway) {
    Log(LogPriority::kWarning, "No default route outside the adapter for host routes");
    return platform::kHrNetworkUnreachable;
  }
  HResult result = 0;
  for (const Ipv4Prefix& prefix : list) {
    Ipv4Route route;
    route.destination = prefix;
    route.gateway = gateway->gateway;
    route.ifindex = gateway->ifindex;
    const int rc = MakeRoute(route, owner);
    if (rc == EEXIST) {
      if (result == 0) result = platform::kHrAlreadyExists;
    } else if (rc != 0) {
      Log(LogPriority::kError,
          "Cannot route " + platform::FormatIPv4Prefix(prefix) + ": " + std::strerror(rc));
      // kHrAlreadyExists is kept for the EEXIST case above only, so an errno that maps to it is
      // reported as kHrFail.
      result = platform::HResultFromErrno(rc);
      if (result == platform::kHrAlreadyExists) result = platform::kHrFail;
      break;
    }
  }
  return result;
}

HResult HelperMethods::MakeAdapterRoutes(const std::vector<Ipv4Prefix>& list, int ifindex,
                                         RouteOwner owner) {
  for (const Ipv4Prefix& prefix : list) {
    Ipv4Route route;
    route.destination = prefix;
    route.ifindex = ifindex;
    const int rc = MakeRoute(route, owner);
    if (rc != 0 && rc != EEXIST) {
      Log(LogPriority::kError, "Cannot route " + platform::FormatIPv4Prefix(prefix) +
                                   " through ZORVIK: " + std::strerror(rc));
      return platform::HResultFromErrno(rc);
    }
  }
  return 0;
}

HResult HelperMethods::MakeRouteSets(const std::vector<Ipv4Prefix>& white,
                                     const std::vector<Ipv4Prefix>& black, int32_t route_mode,
                                     RouteOwner owner) {
  // -1: the black set around the tunnel; 1: the white set into it; 0: the black set when there
  // is one, else the white set; any other mode: no routes.
  const bool use_black = (route_mode == -1 || route_mode == 0) && !black.empty();
  const bool use_white = !use_black && (route_mode == 1 || route_mode == 0) && !white.empty();
  if (use_black) {
    HResult result = MakeHostRoutes(black, owner);
    // Host routes that already exist count as success here, so the adapter halves are still made.
    if (result == platform::kHrAlreadyExists) result = 0;
    // The datapath's filter: everything else goes into the tunnel, as two halves of the address
    // space, more specific than the default route they leave in place for the black set's host
    // routes. (A dialer's call asks for the black set only: its connection carries the rest.)
    const int adapter = platform::RouteTable::LinkIndex(kAdapterName);
    if (result >= 0 && adapter > 0 && owner == RouteOwner::kFilter)
      result = MakeAdapterRoutes({{0x00000000, 1}, {0x80000000, 1}}, adapter, owner);
    return result;
  }
  if (!use_white) return 0;
  const int adapter = platform::RouteTable::LinkIndex(kAdapterName);
  if (adapter <= 0) return platform::kHrNotFound;
  return MakeAdapterRoutes(white, adapter, owner);
}

HResult HelperMethods::ApplyRoutes(const std::string& adapter, const std::string& white_set,
                                   const std::string& black_set, int32_t route_mode) {
  if (adapter != kAdapterName) return platform::kHrInvalidArg;
  const auto white = platform::ParseIPv4List(white_set);
  const auto black = platform::ParseIPv4List(black_set);
  if (!white || !black) return platform::kHrInvalidArg;
  return MakeRouteSets(*white, *black, route_mode, RouteOwner::kCall);
}

HResult HelperMethods::DeleteHostRoutes(const std::string& addresses) {
  const auto list = platform::ParseIPv4List(addresses);
  if (!list) return platform::kHrInvalidArg;
  const int adapter = platform::RouteTable::LinkIndex(kAdapterName);
  // Only call-owned routes that are not on the adapter, which are the host routes, are removed.
  // When the adapter is absent, every matching call-owned route qualifies. Filter routes are left
  // to ApplyStoredFilter.
  RemoveMadeRoutes([&](const MadeRoute& made) {
    return made.owner == RouteOwner::kCall && (adapter <= 0 || made.route.ifindex != adapter) &&
           SameDestination(made.route, *list);
  });
  return 0;
}

HResult HelperMethods::AddHostRoutes(const std::string& addresses, const std::string& adapter,
                                     int32_t& interface_index) {
  // Set first, so the output is defined on every return. The host routes are made whether or not
  // the named link exists; interface_index only reports it.
  interface_index = -1;
  const auto list = platform::ParseIPv4List(addresses);
  if (!list || !ValidLinkName(adapter)) return platform::kHrInvalidArg;
  const int index = platform::RouteTable::LinkIndex(adapter);
  if (index > 0) interface_index = index;
  return MakeHostRoutes(*list, RouteOwner::kCall);
}

HResult HelperMethods::GetInterfaceIndex(int32_t kind, const std::string& adapter, int32_t& index) {
  index = -1;
  if (kind != 1 || !ValidLinkName(adapter)) return platform::kHrInvalidArg;
  const int found = platform::RouteTable::LinkIndex(adapter);
  if (found > 0) index = found;
  return 0;
}

HResult HelperMethods::RemoveRoutes(const std::string& addresses, const std::string& adapter) {
  const auto list = platform::ParseIPv4List(addresses);
  if (!list || !ValidLinkName(adapter)) return platform::kHrInvalidArg;
  const int index = platform::RouteTable::LinkIndex(adapter);
  RemoveMadeRoutes([&](const MadeRoute& made) {
    return made.owner == RouteOwner::kCall && index > 0 && made.route.ifindex == index &&
           SameDestination(made.route, *list);
  });
  return 0;
}

// The first line of the filter file is the filter's JSON. If the file cannot be opened, nothing
// changes, not even the old routes. Otherwise every filter-owned route is removed before the new
// sets are read, so an empty filter clears the old routes.
HResult HelperMethods::ApplyStoredFilter() {
  std::string text;
  {
    FILE* file = fopen(StatePath(kFilterFileName).c_str(), "re");
    if (!file) return 0;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
    fclose(file);
  }
  text = text.substr(0, text.find('\n'));
  RemoveMadeRoutes([](const MadeRoute& made) { return made.owner == RouteOwner::kFilter; });
  if (text.empty()) return 0;
  const auto white = platform::ParseIPv4List(GetJsonArrayText(text, "whiteIpSet"));
  const auto black = platform::ParseIPv4List(GetJsonArrayText(text, "blackIpSet"));
  if (!white || !black) return platform::kHrInvalidArg;
  // A missing ipSetMode reads as 99, which MakeRouteSets treats as no routes.
  const int32_t mode = GetJsonInt(text, "ipSetMode", 99);
  // The white set needs the adapter: without it (no datapath yet) the start applies them.
  const bool needs_adapter = !((mode == -1 || mode == 0) && !black->empty());
  if (needs_adapter && platform::RouteTable::LinkIndex(kAdapterName) <= 0) return 0;
  return MakeRouteSets(*white, *black, mode, RouteOwner::kFilter);
}

}  // namespace veltrano::helper
