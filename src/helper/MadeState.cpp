/*
 * Keeps the helper's record of what it made: a "datapath <pid>" line and one "route" line per
 * route, in a text file. Load replaces the state in memory with the file's contents and skips
 * lines it cannot read. Save rewrites the whole file from memory through WriteFileAtomically. An
 * empty path turns both into no-ops that report success.
 */
#include "helper/MadeState.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/linux/AtomicFile.h"

namespace veltrano::helper {

namespace {

// The fallback "call" matches Load, which reads any word other than "filter" as kCall.
const char* OwnerName(RouteOwner owner) {
  switch (owner) {
    case RouteOwner::kFilter:
      return "filter";
    case RouteOwner::kCall:
      return "call";
  }
  return "call";
}

}  // namespace

MadeState::MadeState(std::string path) : path_(std::move(path)) {}

bool MadeState::Load() {
  routes_.clear();
  datapath_pid_ = 0;
  if (path_.empty()) return true;
  std::ifstream in(path_);
  // A missing file is a first start and counts as success with nothing recorded. Other open
  // failures return false, with the state already cleared.
  if (!in) return errno == ENOENT;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "datapath") {
      long pid = 0;
      // A pid of 0, 1 or less is ignored and leaves datapath_pid_ at 0.
      if (words >> pid && pid > 1) datapath_pid_ = static_cast<pid_t>(pid);
      continue;
    }
    if (kind != "route") continue;
    // route <prefix> <gateway|-> <ifindex> <table> <owner>
    std::string prefix, gateway, owner;
    long ifindex = 0;
    unsigned long table = 0;
    // A line missing any of the five fields is skipped whole.
    if (!(words >> prefix >> gateway >> ifindex >> table >> owner)) continue;
    auto destination = platform::ParseIPv4Prefix(prefix);
    if (!destination) continue;
    MadeRoute made;
    made.route.destination = *destination;
    // "-" means no gateway. Any other gateway must parse with length 32, or the line is skipped.
    if (gateway != "-") {
      auto address = platform::ParseIPv4Prefix(gateway);
      if (!address || address->length != 32) continue;
      made.route.gateway = address->address;
    }
    made.route.ifindex = static_cast<int>(ifindex);
    made.route.table = static_cast<uint32_t>(table);
    made.owner = owner == "filter" ? RouteOwner::kFilter : RouteOwner::kCall;
    routes_.push_back(made);
  }
  return true;
}

int MadeState::Save() const {
  if (path_.empty()) return 0;
  std::string text;
  if (datapath_pid_ > 0) text += "datapath " + std::to_string(datapath_pid_) + "\n";
  for (const MadeRoute& made : routes_) {
    const platform::Ipv4Route& route = made.route;
    text += "route " + platform::FormatIPv4Prefix(route.destination) + " " +
            (route.gateway ? platform::FormatIPv4(route.gateway) : std::string("-")) + " " +
            std::to_string(route.ifindex) + " " + std::to_string(route.table) + " " +
            OwnerName(made.owner) + "\n";
  }
  // The whole record is rewritten each time, so routes removed from routes_ also disappear from
  // the file.
  return platform::WriteFileAtomically(path_, text);
}

}  // namespace veltrano::helper
