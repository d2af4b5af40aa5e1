// Stress run of the engine interface: N connect / heartbeat / disconnect cycles against zorvik-sim
// and the simulated dispatch process. Counts the process's threads and file descriptors after a
// first warm-up cycle and again at the end; any growth, any failed cycle ends with status 1.
// Meant for the ThreadSanitizer build (scripts/stress.sh), which also fails on a race report.
#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "EngineSession.h"
#include "api/EngineApi.h"
#include "engine/EngineState.h"

namespace {

using namespace std::chrono_literals;
using veltrano::testing::EngineSession;

int CountEntries(const char* folder) {
  int count = 0;
  if (DIR* dir = opendir(folder)) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count - (std::string(folder) == "/proc/self/fd" ? 1 : 0);  // the listing's own
}

// One cycle: connect, wait for a heartbeat of this tunnel, disconnect. Empty when it went well.
std::string Cycle(EngineSession& session) {
  auto& engine = veltrano::Engine();
  const int64_t heartbeat_before = engine.last_heartbeat_ms.load();
  std::string message;
  if (uint32_t result = veltrano::Connect(&message); result != 0)
    return "connect " + std::to_string(result) + " " + message;
  if (!EngineSession::WaitUntil([&] { return engine.last_heartbeat_ms.load() != heartbeat_before; },
                                10s))
    return "no heartbeat within 10 s";
  if (veltrano::GetConnectionStep() != 1) return "not connected after the heartbeat";
  int64_t sent = 0, received = 0;
  if (veltrano::CheckStatus(&sent, &received) != 1) return "no counters";
  if (uint32_t result = veltrano::Disconnect(&message); result != 0)
    return "disconnect " + std::to_string(result) + " " + message;
  if (veltrano::GetConnectionStep() != 0) return "not disconnected";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 200;
  if (cycles < 2) {
    std::cerr << "usage: veltrano-stress [CYCLES >= 2]\n";
    return 2;
  }
  EngineSession session;
  if (!session.Start()) return 1;

  const auto started = std::chrono::steady_clock::now();
  if (std::string failure = Cycle(session); !failure.empty()) {
    std::cerr << "cycle 1: " << failure << "\n";
    return 1;
  }
  const int threads_before = CountEntries("/proc/self/task");
  const int fds_before = CountEntries("/proc/self/fd");
  int failures = 0;
  for (int i = 2; i <= cycles; ++i) {
    if (std::string failure = Cycle(session); !failure.empty()) {
      std::cerr << "cycle " << i << ": " << failure << "\n";
      ++failures;
    }
    if (i % 20 == 0) std::cout << "cycles " << i << "/" << cycles << "\n" << std::flush;
  }
  const int threads_after = CountEntries("/proc/self/task");
  const int fds_after = CountEntries("/proc/self/fd");
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const size_t disconnects = session.RequestsTo("/api/mobile/v2/disconnect").size();
  std::cout << "cycles " << cycles << ", failed " << failures << ", " << seconds << " s\n"
            << "threads after cycle 1: " << threads_before << ", at the end: " << threads_after
            << "\n"
            << "file descriptors after cycle 1: " << fds_before << ", at the end: " << fds_after
            << "\n"
            << "heartbeats seen by the orchestrator: "
            << session.RequestsTo("/api/mobile/v2/heartbeat").size()
            << ", disconnect notifications: " << disconnects << "\n";
  const bool leaked = threads_after > threads_before || fds_after > fds_before;
  if (leaked) std::cerr << "threads or file descriptors leaked\n";
  return failures == 0 && !leaked && disconnects == static_cast<size_t>(cycles) ? 0 : 1;
}
