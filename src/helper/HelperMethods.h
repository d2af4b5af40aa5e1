// The helper service's methods as the daemon carries them out on Linux. One call at a time: the
// server hands each complete request here and sends back what it answers.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "helper/Datapath.h"
#include "helper/HelperOptions.h"
#include "helper/MadeState.h"
#include "helper/PeerCheck.h"
#include "platform/HResults.h"
#include "platform/linux/RouteTable.h"

namespace veltrano::helper {

using platform::HResult;

inline constexpr const char kAdapterName[] = "ZORVIK";
inline constexpr const char kFilterFileName[] = "filterConfig.conf";
inline constexpr const char kMadeStateFileName[] = "made.state";

class HelperMethods {
 public:
  explicit HelperMethods(const HelperOptions& options);

  // Removes what an earlier run left (routes, a datapath process). Call once at start.
  void RecoverFromEarlierRun();
  // The datapath stopped, routes removed: what the daemon does before it ends.
  void Shutdown();

  // `fields`: the method's name and its arguments. Out values go to `outputs`.
  HResult Call(const std::vector<std::string>& fields, const PeerIdentity& caller,
               std::vector<std::string>& outputs);

  // A child ended (SIGCHLD): the datapath process is forgotten when it was that one.
  void ChildEnded(pid_t pid);

  // Route object.
  HResult ApplyRoutes(const std::string& adapter, const std::string& white_set,
                      const std::string& black_set, int32_t route_mode);
  HResult DeleteHostRoutes(const std::string& addresses);
  HResult AddHostRoutes(const std::string& addresses, const std::string& adapter,
                        int32_t& interface_index);
  HResult GetInterfaceIndex(int32_t kind, const std::string& adapter, int32_t& index);
  HResult RemoveRoutes(const std::string& addresses, const std::string& adapter);

 private:
  HResult SaveConnectionConfig(const std::vector<std::string>& arguments);
  HResult SaveFilterConfig(const std::string& filter_text);
  HResult StartDataPath(const PeerIdentity& caller, std::vector<std::string>& outputs);
  HResult StopDataPath(std::vector<std::string>& outputs);
  HResult RunCommand(const std::string& command_line, const PeerIdentity& caller);
  HResult RepairService(const std::string& code);
  HResult GetHotspotIfIndex(std::vector<std::string>& outputs);
  HResult ProduceNetctlLog(std::vector<std::string>& outputs);
  HResult RestartService(const std::string& name, const PeerIdentity& caller);
  HResult DelFile(const std::string& path, const PeerIdentity& caller);

  // The route mode's choice of the two sets (white through the adapter, black through the
  // default gateway) made as routes of `owner`.
  HResult MakeRouteSets(const std::vector<platform::Ipv4Prefix>& white,
                        const std::vector<platform::Ipv4Prefix>& black, int32_t route_mode,
                        RouteOwner owner);
  // Routes the list through the default gateway outside the adapter; kHrAlreadyExists when one
  // was routed already.
  HResult MakeHostRoutes(const std::vector<platform::Ipv4Prefix>& list, RouteOwner owner);
  HResult MakeAdapterRoutes(const std::vector<platform::Ipv4Prefix>& list, int ifindex,
                            RouteOwner owner);
  // Recorded before it is made, so a crash in between still finds it. 0 or errno.
  int MakeRoute(const platform::Ipv4Route& route, RouteOwner owner);
  // Removes the recorded routes `match` accepts.
  void RemoveMadeRoutes(const std::function<bool(const MadeRoute&)>& match);
  // The stored filter's routes, when the adapter is there.
  HResult ApplyStoredFilter();
  std::string StatePath(const char* name) const;

  HelperOptions options_;
  MadeState made_;
  platform::RouteTable routes_;
  Datapath datapath_;
};

}  // namespace veltrano::helper
