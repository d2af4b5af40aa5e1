/*
 * Prepares the ground the helper daemon's tests run on. It checks that the host allows those
 * tests, moves the process into a fresh network namespace with a veth "WAN" pair and a default
 * route, reads the main route table back through `ip -j`, and runs zorvik-helper as a child
 * process whose first stdout line shows it is ready. The PrivateNetwork must exist before
 * HelperDaemon::Start, so that the forked helper lands in that namespace and sees those links. The
 * daemon's temporary folder lives as long as the HelperDaemon object, so a restart after Stop or
 * Kill finds the same state folder, log folder and socket path.
 */
#include "HelperHost.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "DispatchProcess.h"
#include "build_paths.h"

namespace veltrano::testing {

using namespace std::chrono_literals;

std::string HelperBinaryPath() { return std::string(VELTRANO_BINARY_DIR) + "/zorvik-helper"; }

std::string HelperTestsUnavailable() {
  // The checks run in this order: root, then the TUN device, then a throwaway namespace that is
  // entered and left again when `probe` goes out of scope.
  if (geteuid() != 0) return "needs root: the helper makes routes in a private network namespace";
  if (access("/dev/net/tun", R_OK | W_OK) != 0) return "needs /dev/net/tun";
  PrivateNetwork probe;
  if (!probe.ok()) return "cannot make a private network namespace (unshare CLONE_NEWNET)";
  return {};
}

std::string RunShell(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // When popen fails, `*status` is left untouched; callers preset it to -1 so that this reads as a
  // failure.
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  const int rc = pclose(pipe);
  // A shell killed by a signal reports -1, not its signal number.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

PrivateNetwork::PrivateNetwork() {
  // The current namespace is opened before unshare so that the destructor can return to it; if
  // either call fails, ok_ stays false.
  home_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home_ < 0 || unshare(CLONE_NEWNET) != 0) return;
  int status = -1;
  RunShell(
      "ip link set lo up && ip link add wan0 type veth peer name wan1 && "
      "ip addr add 10.200.0.2/24 dev wan0 && ip addr add 10.200.0.1/24 dev wan1 && "
      "ip link set wan0 up && ip link set wan1 up && ip route add default via 10.200.0.1 dev wan0",
      &status);
  // The commands are joined by &&, so a status of 0 means every step succeeded.
  ok_ = status == 0;
}

PrivateNetwork::~PrivateNetwork() {
  // The namespace and its links go away with the last process in it.
  if (home_ >= 0) {
    // Nothing is done when the open at construction failed, because there is no namespace to
    // return to.
    setns(home_, CLONE_NEWNET);
    close(home_);
  }
}

bool PrivateNetwork::AddAdapter() {
  int status = -1;
  // The device is persistent, so it stays after the `ip` process exits and is there before the
  // helper starts.
  RunShell("ip tuntap add ZORVIK mode tun && ip link set ZORVIK up", &status);
  return status == 0;
}

std::vector<KernelRoute> MainRoutes() {
  std::vector<KernelRoute> routes;
  // With exceptions turned off, unparsable output gives a discarded value, which fails is_array
  // and yields an empty list.
  const auto parsed =
      nlohmann::json::parse(RunShell("ip -j route show table main"), nullptr, false);
  if (!parsed.is_array()) return routes;
  for (const auto& entry : parsed) {
    KernelRoute route;
    // Missing keys become "", for example a route on a TUN link that has no gateway.
    route.destination = entry.value("dst", "");
    route.gateway = entry.value("gateway", "");
    route.device = entry.value("dev", "");
    if (entry.contains("protocol")) {
      const auto& protocol = entry["protocol"];
      // The protocol may come back as a name or a number; numbers are turned into decimal text so
      // the "90" comparison in OurRoutes works.
      route.protocol =
          protocol.is_string() ? protocol.get<std::string>() : std::to_string(protocol.get<int>());
    }
    routes.push_back(route);
  }
  return routes;
}

std::vector<KernelRoute> OurRoutes() {
  std::vector<KernelRoute> ours;
  for (const KernelRoute& route : MainRoutes())
    if (route.protocol == "90") ours.push_back(route);
  return ours;
}

bool LinkExists(const std::string& name) {
  int status = -1;
  RunShell("ip link show dev " + name + " >/dev/null 2>&1", &status);
  return status == 0;
}

HelperDaemon::HelperDaemon() : dir_(std::make_unique<TempDir>()) {
  // Other users reach the socket (the caller check decides, not the folder).
  chmod(dir_->path().c_str(), 0755);
  socket_path_ = dir_->File("helper.sock");
}

HelperDaemon::~HelperDaemon() {
  if (pid_ > 0) Stop();
}

bool HelperDaemon::Start(const std::vector<std::string>& extra) {
  // The state, log and dispatch paths all sit under dir_, so every Start of this object reuses
  // them.
  std::vector<std::string> args{
      HelperBinaryPath(),   "--socket",          socket_path_,     "--state-dir", state_dir(),
      "--log-dir",          log_dir(),           "--group",        "daemon",      "--dispatch",
      DispatchBinaryPath(), "--dispatch-socket", dispatch_socket(), "--make-adapter"};
  args.insert(args.end(), extra.begin(), extra.end());
  // On a restart the folder already exists; that error is ignored.
  mkdir(log_dir().c_str(), 0700);
  int output[2];
  // O_CLOEXEC keeps both pipe ends out of the helper after exec; dup2 clears the flag on its copy,
  // so only stdout keeps the write end.
  if (pipe2(output, O_CLOEXEC) != 0) return false;
  const std::string log_path = dir_->File("helper.log");
  // The parent's pid is taken before fork, so the child can tell whether it was reparented before
  // PR_SET_PDEATHSIG took effect.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(output[1], STDOUT_FILENO);
    // The log is opened for append, so LogText also holds the output of earlier starts.
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log >= 0) dup2(log, STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; the parent then reads EOF and Start returns false.
    _exit(127);
  }
  // The parent's copy of the write end must be closed, or read never returns 0 after the child
  // exits.
  close(output[1]);
  std::string line;
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The loop reads until the first newline, EOF, or 10 s have passed, polling in 100 ms steps so
  // the deadline is checked between reads.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd pfd{output[0], POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(output[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(output[0]);
  // pid_ stays set even when the ready line never came, so the destructor still stops the child.
  return line.find("listening") != std::string::npos;
}

bool HelperDaemon::Stop() {
  if (pid_ <= 0) return false;
  kill(pid_, SIGTERM);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  pid_t done = 0;
  // waitpid is polled every 10 ms for up to 10 s; if the child has not exited by then, it is
  // killed and reaped below, and Stop reports false.
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return false;
  }
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void HelperDaemon::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // The child is reaped so that no zombie is left; nothing it made is cleaned up, which is what
  // the crash tests rely on.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// helper.log holds only the child's stderr; its stdout went to the ready-line pipe.
std::string HelperDaemon::LogText() const { return ReadFileBytes(dir_->File("helper.log")); }

}  // namespace veltrano::testing
