// veltrano-cli up: a whole session through the engine interface - sign in when needed, connect,
// show the tunnel every two seconds, and disconnect cleanly on Ctrl-C.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "api/EngineApi.h"
#include "cli/CliCommon.h"
#include "cli/Prompt.h"
#include "cli/SessionView.h"
#include "engine/DatapathDatabaseRule.h"
#include "engine/SystemEvents.h"
#include "foundation/SettingsStore.h"
#include "platform/standin/ScenarioJson.h"

namespace veltrano::cli {

namespace {

const char kUpUsage[] =
    "usage: veltrano-cli up [--scenario FILE] [--customer CUSTOMER --user USER] [--seconds N]\n"
    "Runs a session: signs in through ValidateUser when no session token is stored (the password\n"
    "is read from the terminal or standard input; needs --customer and --user), connects, then\n"
    "prints the step, the traffic rates and the elapsed time every 2 seconds, and the tunnel and\n"
    "orchestrator events as they come, until Ctrl-C (or SIGTERM, or N seconds) - then it\n"
    "disconnects, which tells the orchestrator - or until the orchestrator ends the session.\n"
    "--scenario FILE configures the stand-ins of the Windows-only components (see 'connect').\n";

// Nonzero, like a failing ValidateUser result, so RunUp treats it as not signed in.
constexpr uint32_t kNotSignedIn = 1;
constexpr auto kReportPeriod = std::chrono::milliseconds(2000);
// The loop wakes every 100 ms, so a signal, the time limit or the end of the session is noticed
// within about one slice, while reports come every 2000 ms.
constexpr auto kSlice = std::chrono::milliseconds(100);

volatile std::sig_atomic_t g_stop_signal = 0;

// The handler only records which signal arrived. The main loop polls g_stop_signal and does the
// disconnect itself.
void OnStopSignal(int signal) { g_stop_signal = signal; }

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Signs in when no session token is stored. 0 when a token is there afterwards.
uint32_t EnsureSignedIn(const std::string& customer, const std::string& user) {
  // Any stored token counts as signed in; its validity is not checked here.
  if (!GetSettingString("AuthToken").empty()) return 0;
  if (customer.empty() || user.empty()) {
    std::cerr << "veltrano-cli: not signed in; give --customer and --user, or run 'veltrano-cli "
                 "login' first\n";
    return kNotSignedIn;
  }
  auto password = ReadSecret("Password: ");
  if (!password) {
    std::cerr << "veltrano-cli: no password given\n";
    return kNotSignedIn;
  }
  std::string message;
  const uint32_t result = ValidateUser(customer, user, *password, &message);
  std::cout << "sign-in " << result << (message.empty() ? "" : " " + message) << "\n";
  // ValidateUser's result is passed through, so 0 means signed in.
  return result;
}

}  // namespace

int RunUp(Args args) {
  if (WantsHelp(args)) {
    std::cout << kUpUsage;
    return kExitOk;
  }
  std::string scenario, customer, user, seconds_text;
  if (TakeOption(args, "--scenario", scenario)) {
    if (scenario.empty()) return UsageError("--scenario needs a file", kUpUsage);
    setenv(platform::kScenarioVariable, scenario.c_str(), 1);
  }
  TakeOption(args, "--customer", customer);
  TakeOption(args, "--user", user);
  long seconds = 0;
  if (TakeOption(args, "--seconds", seconds_text)) {
    char* end = nullptr;
    seconds = std::strtol(seconds_text.c_str(), &end, 10);
    // strtol with the checks on end and sign rejects empty text, trailing characters, zero and
    // negatives. seconds stays 0 when the option is absent, which means no time limit.
    if (seconds_text.empty() || *end != '\0' || seconds <= 0)
      return UsageError("--seconds needs a positive number", kUpUsage);
  }
  if (!args.empty()) return UsageError("unexpected argument: " + args[0], kUpUsage);

  if (Init(std::nullopt, std::nullopt) != 1) {
    std::cerr << "veltrano-cli: the engine could not start\n";
    return kExitFailure;
  }
  SessionEventPrinter printer(std::cout);
  SetEngineNotifySink(&printer);
  // Every return after the sink is set goes through finish. It runs Exit and then detaches the
  // sink, because the printer lives only in this frame.
  auto finish = [](int status) {
    Exit();
    SetEngineNotifySink(nullptr);
    return status;
  };

  if (EnsureSignedIn(customer, user) != 0) return finish(kExitFailure);
  // As the main window does at start: another account's datapath knowledge is dropped.
  DatapathDatabaseRule();

  // Sleep, resume, unlock and network changes reach the engine while the session runs.
  SystemEventMonitor system_events;
  system_events.Start();
  CatchStopSignals();
  const auto started = std::chrono::steady_clock::now();
  std::string message;
  const uint32_t result = Connect(&message);
  std::cout << "connect " << result << (message.empty() ? "" : " " + message) << "\n";
  if (result != 0) return finish(kExitFailure);
  std::cout << "mode " << ConnectionModeName(Engine().connection_mode.load()) << "; Ctrl-C ends "
            << "the session\n"
            << std::flush;

  int64_t sent_before = 0, received_before = 0;
  // Baseline counters for the first rate. If the reading fails they stay 0, and the first rate
  // counts from zero.
  CheckStatus(&sent_before, &received_before);
  auto last_report = std::chrono::steady_clock::now();
  bool ended_by_orchestrator = false;
  while (!g_stop_signal) {
    std::this_thread::sleep_for(kSlice);
    const auto now = std::chrono::steady_clock::now();
    if (seconds > 0 && now - started >= std::chrono::seconds(seconds)) break;
    const int32_t step = GetConnectionStep();
    // Step 0 while the engine is not reconnecting means the session ended from outside. During a
    // reconnect, step 0 is passing and the loop keeps going.
    if (step == 0 && !Engine().reconnecting) {
      ended_by_orchestrator = true;
      break;
    }
    // Between reports the loop only checks for stop and for the end of the session.
    if (now - last_report < kReportPeriod) continue;
    int64_t sent = 0, received = 0;
    const bool counted = CheckStatus(&sent, &received) == 1;
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_report);
    std::cout << "["
              << FormatElapsed(std::chrono::duration_cast<std::chrono::seconds>(now - started))
              << "] " << StepName(step) << "  ";
    if (counted) {
      std::cout << FormatRates(sent_before, received_before, sent, received, interval) << "  (sent "
                << sent << " B, received " << received << " B)";
      // The baselines move forward only after a successful reading.
      sent_before = sent;
      received_before = received;
    } else {
      std::cout << "no counters";
    }
    std::cout << "\n" << std::flush;
    last_report = now;
  }

  // A session the orchestrator ended gets no Disconnect call. The last session-ending event the
  // printer saw explains why.
  if (ended_by_orchestrator) {
    const std::string why = printer.LastSessionEvent();
    std::cout << "session ended" << (why.empty() ? "" : ": " + why) << "\n";
    return finish(kExitOk);
  }
  std::cout << (g_stop_signal ? "stopping (signal)" : "stopping (time is up)") << "\n";
  message.clear();
  // Only a signal or the time limit reaches here, and Disconnect then ends the session.
  const uint32_t down = Disconnect(&message);
  std::cout << "disconnect " << down << (message.empty() ? "" : " " + message) << "\n";
  return finish(down == 0 ? kExitOk : kExitFailure);
}

}  // namespace veltrano::cli
