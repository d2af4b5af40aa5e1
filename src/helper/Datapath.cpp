/*
 * Runs the helper's datapath: optionally makes the TUN adapter, forks the dispatch program, waits
 * for it to say it is listening, tells it to run over its control socket, and hands that socket to
 * the caller's user. The child's pid is kept in the shared MadeState and saved whenever it
 * changes, so a later run can end a leftover process with EndOrphan. Start calls Stop first; Stop
 * and EndOrphan leave the recorded pid at 0, as Forget does for the current child, and the
 * destructor stops whatever is still running.
 */
#include "helper/Datapath.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "helper/HelperLog.h"
#include "platform/linux/DependentChild.h"
#include "platform/linux/RouteTable.h"
#include "platform/standin/DispatchControl.h"

namespace veltrano::helper {

namespace {

using platform::HResult;
using namespace std::chrono_literals;

constexpr auto kStartWait = 10s;
constexpr auto kStopWait = 3s;
constexpr int kControlWaitMs = 3000;
constexpr char kAdapterName[] = "ZORVIK";

// Reads the /proc exe link of pid; empty when the link cannot be read. readlink writes no
// terminator, so its returned length builds the string.
std::string ExecutableOf(pid_t pid) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return {};
  return std::string(target, static_cast<size_t>(n));
}

}  // namespace

Datapath::Datapath(const HelperOptions& options, MadeState& made)
    : options_(options), made_(made) {}

Datapath::~Datapath() { Stop(); }

bool Datapath::MakeAdapter(std::string& message) {
  // Returns true without acting when no adapter is wanted, when this object already holds one, or
  // when a link of that name already exists; only an adapter made here is closed again by
  // CloseAdapter.
  if (!options_.make_adapter || tun_fd_ >= 0) return true;
  if (platform::RouteTable::LinkIndex(kAdapterName) > 0) return true;  // someone else's: used as is
  const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    message = std::string("Cannot open /dev/net/tun: ") + std::strerror(errno);
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, kAdapterName, IFNAMSIZ - 1);
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (ioctl(fd, TUNSETIFF, &request) != 0) {
    message = std::string("Cannot make the adapter ZORVIK: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  // Kept before bringing the link up, so CloseAdapter can undo a failed step; the link index is
  // looked up again now that the device exists.
  tun_fd_ = fd;
  platform::RouteTable links;
  if (int rc = links.SetLinkUp(platform::RouteTable::LinkIndex(kAdapterName)); rc != 0) {
    message = std::string("Cannot bring the adapter ZORVIK up: ") + std::strerror(rc);
    CloseAdapter();
    return false;
  }
  Log(LogPriority::kInfo, "Adapter ZORVIK made");
  return true;
}

void Datapath::CloseAdapter() {
  // Does nothing when no adapter is held, so repeated calls and the call from Stop are harmless.
  if (tun_fd_ < 0) return;
  close(tun_fd_);
  tun_fd_ = -1;
  Log(LogPriority::kInfo, "Adapter ZORVIK removed");
}

bool Datapath::Spawn(std::string& message) {
  int output[2];
  // With O_CLOEXEC the exec'd program keeps only the write end it gets through dup2 onto stdout,
  // since dup2 clears the flag on the copy.
  if (pipe2(output, O_CLOEXEC) != 0) {
    message = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const std::string& program = options_.dispatch_program;
  const std::string& socket = options_.dispatch_socket;
  const std::string config = options_.state_dir + "/" + kConnectionFileName;
  // Made before the fork: the child only execs.
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--socket"),
                          const_cast<char*>(socket.c_str()), const_cast<char*>("--config"),
                          const_cast<char*>(config.c_str())};
  // Extra arguments follow the fixed --socket and --config pairs; the pointers refer to option
  // strings that outlive the child's exec.
  for (const std::string& extra : options_.dispatch_arguments)
    argv.push_back(const_cast<char*>(extra.c_str()));
  argv.push_back(nullptr);
  // Taken before the fork so the child knows which process it depends on.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    message = std::string("fork: ") + std::strerror(errno);
    close(output[0]);
    close(output[1]);
    return false;
  }
  if (pid == 0) {
    // The datapath ends with the helper: nothing of a session outlives it.
    platform::BecomeDependentChild(parent);
    dup2(output[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    execv(program.c_str(), argv.data());
    // Reached only when exec fails; the parent then sees the pipe close without "listening".
    _exit(127);
  }
  close(output[1]);
  // Recorded and saved before the start is confirmed, so a child that never says it listens is
  // still ended by Stop or EndOrphan.
  pid_ = pid;
  made_.set_datapath_pid(pid);
  made_.Save();

  // The program says it listens with one line on its standard output.
  std::string said;
  const auto until = std::chrono::steady_clock::now() + kStartWait;
  bool listening = false;
  // Reads until "listening" appears anywhere in the collected output, or end of file, a poll error
  // or the 10 s kStartWait ends it; EINTR retries with the time left.
  while (!listening) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd pfd{output[0], POLLIN, 0};
    const int rc = poll(&pfd, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    char buffer[256];
    const ssize_t n = read(output[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
    listening = said.find("listening") != std::string::npos;
  }
  close(output[0]);
  if (!listening) {
    message = "The dispatch process did not start";
    return false;
  }
  return true;
}

// Missing program, failed spawn or failed run command give kHrFileNotFound, adapter failure
// kHrFail, success 0; each failure after spawning is undone with Stop.
HResult Datapath::Start(const PeerIdentity& caller, std::string& message) {
  Stop();
  struct stat info;
  if (stat(options_.dispatch_program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    message = "The dispatch program " + options_.dispatch_program + " is missing";
    return platform::kHrFileNotFound;
  }
  if (!MakeAdapter(message)) return platform::kHrFail;
  if (!Spawn(message)) {
    Stop();
    return platform::kHrFileNotFound;
  }
  // "run" is sent only after the program said it listens, waiting at most kControlWaitMs.
  if (int rc = platform::SendDispatchControl(options_.dispatch_socket, "run", kControlWaitMs);
      rc != 0) {
    message = std::string("The dispatch process is not running: ") + std::strerror(rc);
    Stop();
    return platform::kHrFileNotFound;
  }
  // The session's user reads the datapath's counters on its socket.
  if (lchown(options_.dispatch_socket.c_str(), caller.uid, caller.gid) != 0)
    Log(LogPriority::kWarning, "Cannot hand the datapath socket to uid " +
                                   std::to_string(caller.uid) + ": " + std::strerror(errno));
  Log(LogPriority::kInfo, "Datapath started, pid " + std::to_string(pid_));
  return 0;
}

void Datapath::Stop() {
  if (pid_ > 0) {
    const pid_t pid = pid_;
    // Asks the program to stop over its socket with a 1000 ms wait, ignoring the result, before
    // EndChild is given kStopWait.
    platform::SendDispatchControl(options_.dispatch_socket, "stop", 1000);
    platform::EndChild(pid, kStopWait);
    Log(LogPriority::kInfo, "Datapath stopped, pid " + std::to_string(pid));
    pid_ = 0;
  }
  // Saved only when a pid was recorded, so a Stop with nothing to undo writes nothing.
  if (made_.datapath_pid() != 0) {
    made_.set_datapath_pid(0);
    made_.Save();
  }
  // The adapter is closed last, after the program using it has been ended.
  CloseAdapter();
}

void Datapath::EndOrphan() {
  const pid_t pid = made_.datapath_pid();
  // 0 means none recorded; pid 1 is never signalled.
  if (pid <= 1) return;
  // Only when the recorded process still is our datapath program, never a reused pid.
  char wanted[PATH_MAX];
  // realpath resolves the configured program so it can be compared with the resolved /proc exe
  // link; if either fails the process is left alone, but the record is still cleared.
  if (realpath(options_.dispatch_program.c_str(), wanted) && ExecutableOf(pid) == wanted) {
    kill(pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + kStopWait;
    // Probes with signal 0 every 20 ms for up to kStopWait before sending SIGKILL.
    while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    if (kill(pid, 0) == 0) kill(pid, SIGKILL);
    Log(LogPriority::kInfo, "Ended the datapath of an earlier run, pid " + std::to_string(pid));
  }
  made_.set_datapath_pid(0);
  made_.Save();
}

void Datapath::Forget(pid_t pid) {
  // A pid other than the current child is ignored; the adapter stays open either way.
  if (pid != pid_) return;
  Log(LogPriority::kWarning, "The datapath process " + std::to_string(pid) + " ended");
  pid_ = 0;
  made_.set_datapath_pid(0);
  made_.Save();
}

}  // namespace veltrano::helper
