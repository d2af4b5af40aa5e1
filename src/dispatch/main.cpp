// zorvik-dispatch: the datapath of the Zorvik client on Linux (see --help and docs/datapath.md).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "build_config.h"
#include "dispatch/DispatchLog.h"
#include "dispatch/DispatchOptions.h"
#include "dispatch/DispatchServer.h"
#include "dispatch/TunnelSession.h"

namespace {

// The self-pipe that turns SIGTERM and SIGINT into a readable byte. The handler writes to index 1
// and the server's run loop is given index 0. Both stay -1 until pipe2 succeeds.
int g_signal_pipe[2] = {-1, -1};

// The handler only makes one write, which may be called from a signal handler, and it restores
// errno so the interrupted code keeps its own value. The pipe is non-blocking, so when the pipe is
// full the byte is dropped and the handler does not block.
void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltrano::dispatch;
  DispatchOptions options;
  std::string error;
  switch (ParseDispatchOptions(argc, argv, options, error)) {
    case DispatchParse::kHelp:
      std::fputs(kDispatchUsage, stdout);
      return 0;
    case DispatchParse::kVersion:
      std::printf("zorvik-dispatch %s\n", VELTRANO_VERSION);
      return 0;
    case DispatchParse::kError:
      std::fprintf(stderr, "zorvik-dispatch: %s\nTry 'zorvik-dispatch --help'.\n", error.c_str());
      return 2;
    case DispatchParse::kRun:
      break;
  }
  // O_CLOEXEC keeps both ends out of any program this process executes.
  if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // With SIGPIPE ignored, a write to a peer that has closed its end fails with EPIPE and does not
  // end the process.
  signal(SIGPIPE, SIG_IGN);

  DispatchServer* server = nullptr;
  // The session is built before the server, yet its events must reach the server. The lambda
  // captures the pointer by reference and drops events while it is still null.
  TunnelSession session(options, [&server](const char* event) {
    if (server) server->Broadcast(event);
  });
  DispatchServer serving(options, session);
  server = &serving;
  // The interface exists before we say we listen: the helper routes the filter's destinations
  // onto it right after.
  if (!session.BringUp(error) || !serving.Listen(error)) {
    Log(LogPriority::kError, error);
    return 1;
  }
  std::printf("zorvik-dispatch listening %s\n", options.socket_path.c_str());
  std::fflush(stdout);
  // Run is handed the read end of the signal pipe, and the session is stopped only after Run
  // returns.
  serving.Run(g_signal_pipe[0]);
  session.Stop();
  return 0;
}
