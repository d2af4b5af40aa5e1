// The datapath object's methods with their Linux meaning, and the dispatch of a call.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/JsonText.h"
#include "helper/HelperLog.h"
#include "helper/HelperMethods.h"
#include "helper/NetworkReport.h"
#include "helper/SystemdUnits.h"
#include "platform/linux/AtomicFile.h"
#include "platform/linux/HelperWire.h"
#include "platform/linux/PosixProcessLauncher.h"

namespace veltrano::helper {

namespace {

constexpr uint32_t kErrorServiceNotActive = 1062;
constexpr auto kCommandLimit = std::chrono::seconds(20);
constexpr char kOwnService[] = "zorvik-helper.service";
constexpr char kOwnSocket[] = "zorvik-helper.socket";
// Windows services with no counterpart here: asked to restart them, there is nothing to do.
constexpr const char* kWindowsOnlyServices[] = {"RasMan", "IKEEXT", "BFE", "PolicyAgent", "nrdnet"};

// Accepts only a whole base-10 number. Empty text, trailing characters, an errno from strtoll or a
// value outside int32 all fail. The cap of 11 characters still fits "-2147483648"; "12x" fails on
// *end and "2147483648" fails on the range.
bool ParseInt32(const std::string& text, int32_t& value) {
  if (text.empty() || text.size() > 11) return false;
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno || *end || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  value = static_cast<int32_t>(parsed);
  return true;
}

// Prints the 32-bit pattern, so -1 becomes 0xFFFFFFFF; the 16 bytes hold the 10 characters and the
// terminator.
std::string Hex(HResult result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<uint32_t>(result));
  return text;
}

std::string Who(const PeerIdentity& caller) {
  return "uid " + std::to_string(caller.uid) + " pid " + std::to_string(caller.pid);
}

// Values are stored one per line as key=value, so a line break inside a value would add or split
// lines.
bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// The real folder of `path`'s parent, else empty.
std::string RealParent(const std::string& path) {
  // Example: "/var/lib/x/f" gives the resolved "/var/lib/x", and "/f" gives "/". Both "f" (no
  // slash) and a parent that does not exist give an empty string.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  char resolved[PATH_MAX];
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  return realpath(parent.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool Inside(const std::string& folder, const std::string& root) {
  char resolved[PATH_MAX];
  if (root.empty() || !realpath(root.c_str(), resolved)) return false;
  const std::string real_root = resolved;
  // The root is resolved too. A match needs the whole folder or a prefix ending in a slash, so a
  // root of /state does not admit /state2.
  return folder == real_root || folder.rfind(real_root + "/", 0) == 0;
}

}  // namespace

// made_'s file sits in the state folder under kMadeStateFileName, the one name DelFile refuses to
// delete.
HelperMethods::HelperMethods(const HelperOptions& options)
    : options_(options),
      made_(options.state_dir + "/" + kMadeStateFileName),
      datapath_(options_, made_) {}

std::string HelperMethods::StatePath(const char* name) const {
  return options_.state_dir + "/" + name;
}

// A failed Load is logged, but recovery still runs on whatever was read. The count is taken before
// RemoveMadeRoutes empties the list, and EndOrphan runs before the routes are removed.
void HelperMethods::RecoverFromEarlierRun() {
  if (!made_.Load()) Log(LogPriority::kWarning, "Cannot read " + made_.path());
  const size_t left = made_.routes().size();
  datapath_.EndOrphan();
  RemoveMadeRoutes([](const MadeRoute&) { return true; });
  if (left)
    Log(LogPriority::kInfo, "Removed " + std::to_string(left) + " routes of an earlier run");
}

// Stops the datapath, then removes every recorded route, filter-owned and call-owned alike.
void HelperMethods::Shutdown() {
  datapath_.Stop();
  RemoveMadeRoutes([](const MadeRoute&) { return true; });
}

// Ended children other than the current datapath are ignored.
void HelperMethods::ChildEnded(pid_t pid) {
  if (pid != datapath_.pid()) return;
  datapath_.Forget(pid);
  // A datapath that ended by itself ends the session's routes with it.
  Shutdown();
}

// fields[0] is the method name and must exist; the rest are its arguments, whose count is checked
// before any work. Unknown names keep kHrNotImplemented. Every call is logged once, at debug level
// for Ping and GetInterfaceIndex.
HResult HelperMethods::Call(const std::vector<std::string>& fields, const PeerIdentity& caller,
                            std::vector<std::string>& outputs) {
  outputs.clear();
  const std::string& method = fields[0];
  const std::vector<std::string> args(fields.begin() + 1, fields.end());
  auto count = [&](size_t wanted) { return args.size() == wanted; };
  int32_t a = 0;
  HResult result = platform::kHrNotImplemented;
  bool known = true;
  if (method == "Ping") {
    outputs.push_back(std::to_string(platform::kHelperWireVersion));
    result = count(0) ? 0 : platform::kHrInvalidArg;
  } else if (method == "ApplyRoutes") {
    // Example: a mode of "1" is parsed and routed, while "one" fails ParseInt32 and gives
    // kHrInvalidArg without touching any route.
    result = count(4) && ParseInt32(args[3], a) ? ApplyRoutes(args[0], args[1], args[2], a)
                                                : platform::kHrInvalidArg;
  } else if (method == "DeleteHostRoutes") {
    // The second argument must be an integer but is not used further.
    result =
        count(2) && ParseInt32(args[1], a) ? DeleteHostRoutes(args[0]) : platform::kHrInvalidArg;
  } else if (method == "AddHostRoutes") {
    int32_t index = -1;
    result = count(2) ? AddHostRoutes(args[0], args[1], index) : platform::kHrInvalidArg;
    // Pushed even when the argument count is wrong, so the answer always carries one output, -1 in
    // that case.
    outputs.push_back(std::to_string(index));
  } else if (method == "GetInterfaceIndex") {
    int32_t index = -1;
    result = count(2) && ParseInt32(args[0], a) ? GetInterfaceIndex(a, args[1], index)
                                                : platform::kHrInvalidArg;
    outputs.push_back(std::to_string(index));
  } else if (method == "RemoveRoutes") {
    result = count(2) ? RemoveRoutes(args[0], args[1]) : platform::kHrInvalidArg;
  } else if (method == "SaveConnectionConfig") {
    result = count(8) ? SaveConnectionConfig(args) : platform::kHrInvalidArg;
  } else if (method == "SaveFilterConfig") {
    result = count(1) ? SaveFilterConfig(args[0]) : platform::kHrInvalidArg;
  } else if (method == "StartDataPath") {
    // Six arguments are required, but only the caller's identity is passed on.
    result = count(6) ? StartDataPath(caller, outputs) : platform::kHrInvalidArg;
  } else if (method == "StopDataPath") {
    result = count(0) ? StopDataPath(outputs) : platform::kHrInvalidArg;
  } else if (method == "RunCommand") {
    result = count(1) ? RunCommand(args[0], caller) : platform::kHrInvalidArg;
  } else if (method == "RepairService") {
    result = count(1) ? RepairService(args[0]) : platform::kHrInvalidArg;
  } else if (method == "GetHotspotIfIndex") {
    // The argument here, and the two of ProduceNetctlLog, are counted but not read.
    result = count(1) ? GetHotspotIfIndex(outputs) : platform::kHrInvalidArg;
  } else if (method == "ProduceNetctlLog") {
    result = count(2) ? ProduceNetctlLog(outputs) : platform::kHrInvalidArg;
  } else if (method == "AutoFixL2TPRegistry") {
    // The IPsec values live in the Windows registry; there is nothing to set here.
    if (count(0))
      Log(LogPriority::kInfo, "AutoFixL2TPRegistry: no registry on Linux, nothing changed");
    result = count(0) ? 0 : platform::kHrInvalidArg;
  } else if (method == "RestartService") {
    result = count(1) ? RestartService(args[0], caller) : platform::kHrInvalidArg;
  } else if (method == "DelFile") {
    result = count(1) ? DelFile(args[0], caller) : platform::kHrInvalidArg;
  } else {
    known = false;
  }
  // Only the method's name and the answer: arguments may hold the session token.
  const bool routine = method == "Ping" || method == "GetInterfaceIndex";
  Log(routine ? LogPriority::kDebug : LogPriority::kInfo,
      (known ? method : std::string("unknown method")) + " for " + Who(caller) + ": " +
          Hex(result));
  return result;
}

// args[1] to args[3] must be integers. Only args[0] to args[6] go into the file, which is written
// whole with mode 0600.
HResult HelperMethods::SaveConnectionConfig(const std::vector<std::string>& args) {
  int32_t orch = 0, cpe = 0, customer = 0;
  if (!ParseInt32(args[1], orch) || !ParseInt32(args[2], cpe) || !ParseInt32(args[3], customer))
    return platform::kHrInvalidArg;
  for (const std::string& value : args)
    if (HasLineBreak(value)) return platform::kHrInvalidArg;
  const std::string text = "commServer=" + args[0] + "\norchId=" + args[1] + "\ncpeId=" + args[2] +
                           "\ncustomerId=" + args[3] + "\ntoken=" + args[4] +
                           "\nserial=" + args[5] + "\nbackupCommServers=" + args[6] + "\n";
  // Root only: it holds the session token.
  if (int rc = platform::WriteFileAtomically(StatePath(kConnectionFileName), text, 0600)) {
    Log(LogPriority::kError,
        std::string("Cannot save the connection configuration: ") + std::strerror(rc));
    return platform::HResultFromErrno(rc);
  }
  return 0;
}

HResult HelperMethods::SaveFilterConfig(const std::string& filter_text) {
  // Only the first line's sets are checked, the same line ApplyStoredFilter reads; the whole text
  // is still saved.
  const std::string first_line = filter_text.substr(0, filter_text.find('\n'));
  // Every address is checked before anything is written or routed.
  if (!platform::ParseIPv4List(GetJsonArrayText(first_line, "whiteIpSet")) ||
      !platform::ParseIPv4List(GetJsonArrayText(first_line, "blackIpSet"))) {
    Log(LogPriority::kWarning,
        "SaveFilterConfig: a set holds something that is not an IPv4 "
        "address or prefix");
    return platform::kHrInvalidArg;
  }
  if (int rc = platform::WriteFileAtomically(StatePath(kFilterFileName), filter_text, 0600)) {
    Log(LogPriority::kError, std::string("Cannot save the filter: ") + std::strerror(rc));
    return platform::HResultFromErrno(rc);
  }
  // Because the file is written first, the new filter is what a later StartDataPath applies, even
  // if routing it now fails.
  return ApplyStoredFilter();
}

HResult HelperMethods::StartDataPath(const PeerIdentity& caller,
                                     std::vector<std::string>& outputs) {
  std::string message;
  HResult result = 0;
  struct stat info;
  // Only the connection file's existence is checked, not its content.
  if (stat(StatePath(kConnectionFileName).c_str(), &info) != 0) {
    message = "No connection configuration saved";
    result = platform::kHrFileNotFound;
  } else {
    result = datapath_.Start(caller, message);
  }
  // The filter is applied only after a successful start. If its routes fail, Shutdown stops the
  // datapath and removes all recorded routes, so a datapath is not left running without its
  // filter.
  if (result >= 0) {
    result = ApplyStoredFilter();
    if (result < 0) {
      message = "The filter's routes could not be made";
      Shutdown();
    }
  }
  // A failure is logged only when a message explains it. The outputs then report severity "1" and
  // an empty socket path.
  if (result < 0 && !message.empty()) Log(LogPriority::kError, "StartDataPath: " + message);
  // Severity flag, message, datapath-hotspot flag (the datapath shares no hotspot here), and
  // where the datapath listens, so the client finds it without being told twice.
  outputs = {result < 0 ? "1" : "0", message, "0", result < 0 ? "" : options_.dispatch_socket};
  return result;
}

HResult HelperMethods::StopDataPath(std::vector<std::string>& outputs) {
  Shutdown();
  outputs = {std::string()};
  return 0;
}

// The whole command line must match exactly; any other text is refused and logged. A missing
// resolvectl gives kHrFalse and a nonzero exit gives kHrFail.
HResult HelperMethods::RunCommand(const std::string& command_line, const PeerIdentity& caller) {
  // Not a shell: each command the client may ask for is a fixed argument vector of ours.
  if (command_line == "ipconfig /flushdns") {
    platform::PosixProcessLauncher launcher;
    const std::string resolvectl = launcher.FindProgram("resolvectl");
    if (resolvectl.empty()) {
      Log(LogPriority::kInfo, "RunCommand: no resolver cache to flush (resolvectl missing)");
      return platform::kHrFalse;
    }
    int exit_code = -1;
    const int rc =
        launcher.RunAndWait(resolvectl, {"flush-caches"}, {}, {}, kCommandLimit, exit_code);
    if (rc != 0) return platform::HResultFromErrno(rc);
    return exit_code == 0 ? 0 : platform::kHrFail;
  }
  Log(LogPriority::kWarning, "RunCommand refused for " + Who(caller) + ": " + command_line);
  return platform::kHrAccessDenied;
}

// The code is read as int32 and compared as uint32 with kErrorServiceNotActive; any other value is
// kHrInvalidArg.
HResult HelperMethods::RepairService(const std::string& code) {
  int32_t value = 0;
  if (!ParseInt32(code, value) || static_cast<uint32_t>(value) != kErrorServiceNotActive)
    return platform::kHrInvalidArg;
  // "Not active": the helper's socket unit is made sure to listen, so later calls reach it.
  if (!SystemdRuns()) return platform::kHrFalse;
  std::string detail;
  if (int rc = CallUnitMethod("StartUnit", kOwnSocket, detail); rc < 0) {
    Log(LogPriority::kError, std::string("Cannot start ") + kOwnSocket + ": " + detail);
    // rc is a negative errno, so it is negated before conversion; the same applies to
    // RestartService.
    return platform::HResultFromErrno(-rc);
  }
  return 0;
}

HResult HelperMethods::GetHotspotIfIndex(std::vector<std::string>& outputs) {
  // These defaults are returned as success when nmcli is missing or no active connection is
  // shared.
  outputs = {"0", "none"};
  // A hotspot is a connection NetworkManager shares (ipv4.method "shared").
  platform::PosixProcessLauncher launcher;
  const std::string nmcli = launcher.FindProgram("nmcli");
  if (nmcli.empty()) return 0;
  const std::string scratch = StatePath("nmcli.tmp");
  // Returns the output only after a clean exit, else an empty string. The scratch file is removed
  // after each run, so the next run starts with no file.
  auto run = [&](const std::vector<std::string>& arguments) {
    int exit_code = -1;
    std::string text;
    if (launcher.RunAndWait(nmcli, arguments, {}, scratch, kCommandLimit, exit_code) == 0 &&
        exit_code == 0) {
      std::ifstream in(scratch);
      std::ostringstream read;
      read << in.rdbuf();
      text = read.str();
    }
    unlink(scratch.c_str());
    return text;
  };
  // Terse output gives UUID:DEVICE per line, split at the first colon.
  std::istringstream active(run({"-t", "-f", "UUID,DEVICE", "connection", "show", "--active"}));
  std::string line;
  while (std::getline(active, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string uuid = line.substr(0, colon);
    const std::string device = line.substr(colon + 1);
    // -g prints only the value, so its first line is compared with "shared". The first shared
    // connection whose device has a link index wins.
    std::string method = run({"-g", "ipv4.method", "connection", "show", "uuid", uuid});
    method = method.substr(0, method.find('\n'));
    const int index = platform::RouteTable::LinkIndex(device);
    if (method == "shared" && index > 0) {
      outputs = {std::to_string(index), device};
      return 0;
    }
  }
  return 0;
}

HResult HelperMethods::ProduceNetctlLog(std::vector<std::string>& outputs) {
  outputs = {
      CollectNetworkReport(options_.state_dir, options_.dispatch_socket, datapath_.running())};
  return 0;
}

HResult HelperMethods::RestartService(const std::string& name, const PeerIdentity& caller) {
  // Matched case-insensitively; these names succeed without any action.
  for (const char* windows_only : kWindowsOnlyServices) {
    if (strcasecmp(name.c_str(), windows_only) == 0) {
      Log(LogPriority::kInfo, "RestartService: " + name + " has no counterpart here, nothing done");
      return 0;
    }
  }
  // The project's own unit only.
  if (strcasecmp(name.c_str(), "TunnelHelperService") != 0 && name != "zorvik-helper" &&
      name != kOwnService) {
    Log(LogPriority::kWarning, "RestartService refused for " + Who(caller) + ": " + name);
    return platform::kHrAccessDenied;
  }
  if (!SystemdRuns()) return platform::kHrNotSupported;
  std::string detail;
  if (int rc = CallUnitMethod("RestartUnit", kOwnService, detail); rc < 0) {
    Log(LogPriority::kError, std::string("Cannot restart ") + kOwnService + ": " + detail);
    return platform::HResultFromErrno(-rc);
  }
  return 0;
}

HResult HelperMethods::DelFile(const std::string& path, const PeerIdentity& caller) {
  // Only files of the helper's own folders, never its record of what it made.
  const std::string parent = RealParent(path);
  const bool allowed = !parent.empty() && path[0] == '/' &&
                       (Inside(parent, options_.state_dir) || Inside(parent, options_.log_dir));
  const std::string name = path.substr(path.rfind('/') + 1);
  struct stat info;
  // Refuses the made-state file's name in either folder, an empty name (a path ending in a slash),
  // and "." or "..".
  if (!allowed || name == kMadeStateFileName || name.empty() || name == "." || name == "..") {
    Log(LogPriority::kWarning, "DelFile refused for " + Who(caller) + ": " + path);
    return platform::kHrAccessDenied;
  }
  const std::string real = parent + "/" + name;
  // lstat errors such as ENOENT are returned as their HResult, with no log.
  if (lstat(real.c_str(), &info) != 0) return platform::HResultFromErrno(errno);
  if (!S_ISREG(info.st_mode)) {
    Log(LogPriority::kWarning, "DelFile refused for " + Who(caller) + ": not a file: " + path);
    return platform::kHrAccessDenied;
  }
  if (unlink(real.c_str()) != 0) return platform::HResultFromErrno(errno);
  return 0;
}

}  // namespace veltrano::helper
