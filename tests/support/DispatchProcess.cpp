/*
 * Runs zorvik-dispatch as a child of the test. Start makes a private folder for the control socket
 * and passes the rates, tunnel count and optional capture folder as arguments. It accepts the
 * child only when its first line names that socket. Stop, also called by the destructor, ends the
 * process, and Control sends verbs over the socket.
 */
#include "DispatchProcess.h"
#include "build_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "ChildProcess.h"
#include "platform/standin/DispatchControl.h"

namespace veltrano::testing {

namespace {

constexpr int kDispatchStartLimitMs = 10000;
constexpr int kDispatchStopLimitMs = 10000;

}  // namespace

std::string DispatchBinaryPath() { return VELTRANO_BINARY_DIR "/tools/sim/zorvik-dispatch"; }

DispatchProcess::~DispatchProcess() { Stop(); }

bool DispatchProcess::Start(const DispatchOptions& options) {
  // A second Start while a child runs fails rather than spawning another.
  if (pid_ > 0) return false;
  dir_ = std::make_unique<TempDir>();
  if (dir_->path().empty()) return false;
  // 0700 limits access to the socket's folder to the test's own user.
  chmod(dir_->path().c_str(), 0700);
  socket_path_ = dir_->File("dispatch.sock");
  std::vector<std::string> args = {DispatchBinaryPath(),
                                   "--socket",
                                   socket_path_,
                                   "--tx-rate",
                                   std::to_string(options.tx_rate),
                                   "--rx-rate",
                                   std::to_string(options.rx_rate),
                                   "--tunnels",
                                   std::to_string(options.tunnels)};
  if (!options.capture_dir.empty()) {
    args.push_back("--capture-dir");
    args.push_back(options.capture_dir);
  }
  std::string line;
  pid_ = SpawnAndReadFirstLine(args, kDispatchStartLimitMs, &line);
  if (pid_ < 0) return false;
  // The exact line "zorvik-dispatch listening <socket>" shows readiness; a timeout leaves the line
  // empty, and any mismatch stops the child so none is left running.
  if (line != "zorvik-dispatch listening " + socket_path_) {
    std::fprintf(stderr, "DispatchProcess: no listening line from %s (got \"%s\")\n",
                 args[0].c_str(), line.c_str());
    Stop();
    return false;
  }
  return true;
}

bool DispatchProcess::Stop() {
  const bool clean = StopChild(pid_, kDispatchStopLimitMs, "zorvik-dispatch");
  // Resetting the pid makes running() false and makes a later Stop, such as the destructor's,
  // return false without signalling.
  pid_ = -1;
  return clean;
}

int DispatchProcess::Control(const std::string& verb, std::string* answer) const {
  // Each control exchange gets a limit of 3000 ms.
  return platform::SendDispatchControl(socket_path_, verb, 3000, answer);
}

}  // namespace veltrano::testing
