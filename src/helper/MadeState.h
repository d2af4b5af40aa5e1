// What the daemon made that must not outlive a session: its routes and the datapath process.
// Kept in a small file of the state folder, written before each change, so that the next start
// after a crash removes what the crashed run left.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/linux/RouteTable.h"

namespace veltrano::helper {

// Why a route was made: the filter's routes are replaced by the next filter, the others are
// removed by the methods that name them.
enum class RouteOwner { kFilter, kCall };

struct MadeRoute {
  platform::Ipv4Route route;
  RouteOwner owner = RouteOwner::kCall;
};

class MadeState {
 public:
  // An empty path keeps everything in memory only.
  explicit MadeState(std::string path);

  // Reads the file; a missing file is an empty state. False when it exists but cannot be read.
  bool Load();
  // 0 or errno.
  int Save() const;

  std::vector<MadeRoute>& routes() { return routes_; }
  const std::vector<MadeRoute>& routes() const { return routes_; }
  pid_t datapath_pid() const { return datapath_pid_; }
  void set_datapath_pid(pid_t pid) { datapath_pid_ = pid; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<MadeRoute> routes_;
  pid_t datapath_pid_ = 0;
};

}  // namespace veltrano::helper
