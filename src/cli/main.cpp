// veltrano-cli: the engine for terminals and scripts.
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "build_config.h"
#include "cli/CliCommon.h"
#include "diagnostics/DiagnosisWorker.h"

namespace {

// The usage text is printed on a usage error, an unknown command and the help flags. It is the
// only place the commands are listed for users, so it must be kept in step with the dispatch
// below.
const char kUsage[] =
    "usage: veltrano-cli [--version] [--help] COMMAND [ARGS]\n"
    "commands:\n"
    "  device                  this device's serial, device ID, OS facts and IPv4 addresses\n"
    "  settings get|set|list   read and write the client's settings\n"
    "  discover CUSTOMER       find the customer's orchestrator (prints AuthUrl)\n"
    "  redirect URL            hand a browser sign-in redirect to the waiting client\n"
    "  validate CUSTOMER USER  sign in with a password through the engine interface\n"
    "  login [CUSTOMER]        sign in as the login window does (password, browser, second "
    "factor)\n"
    "  logout                  forget the session and tell the orchestrator\n"
    "  password reset|change   reset a forgotten password with a code, or change it\n"
    "  connect [--scenario F]  connect with the stored session (engine interface's Connect)\n"
    "  disconnect              end the connection (engine interface's Disconnect)\n"
    "  status                  connection step, mode and counters (GetConnectionStep, "
    "CheckStatus)\n"
    "  up [--scenario F]       a whole session: sign in if needed, connect, show rates, Ctrl-C "
    "ends\n"
    "  upgrade [--check|--yes] check for a newer version; download, verify and start its "
    "installer\n"
    "  diagnose [--no-upload]  collect a diagnostic bundle and upload it\n"
    "Run 'veltrano-cli COMMAND --help' for a command's options.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace veltrano::cli;
  // The program name is dropped, so args[0] is the command and, after the erase, args holds only
  // that command's own arguments.
  Args args(argv + 1, argv + argc);
  // With no arguments at all, nothing below runs and no diagnosis starter is installed.
  if (args.empty()) return UsageError("no command given", kUsage);
  std::string command = args[0];
  args.erase(args.begin());
  // The desktop may start us with the bare URL of a browser redirect.
  if (args.empty() && strncasecmp(command.c_str(), "com.zorvik://", 13) == 0)
    return RunRedirect({command});
  // The version and help flags return before the diagnosis machinery is set up, so they never wait
  // at exit.
  if (command == "--version") {
    std::cout << "veltrano-cli " << VELTRANO_VERSION << "\n";
    return kExitOk;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return kExitOk;
  }
  // Bundles the engine's stages ask for ("orch-logfile", a failed upload) are collected too; at
  // the end they get a minute to finish.
  veltrano::InstallDiagnosisStarter();
  // The handler runs when main returns or exit is called. A capture-less lambda converts to the
  // plain function pointer atexit needs. Any command that ends normally may therefore wait up to
  // 60 seconds for running bundles.
  std::atexit([] { veltrano::WaitForDiagnosisRuns(std::chrono::seconds(60), false); });
  // Command names match exactly and case-sensitively, so "Status" falls through to the
  // unknown-command error.
  if (command == "settings") return RunSettings(args);
  if (command == "device") return RunDevice(args);
  if (command == "discover") return RunDiscover(args);
  if (command == "redirect") return RunRedirect(args);
  if (command == "validate") return RunValidate(args);
  if (command == "login") return RunLogin(args);
  if (command == "logout") return RunLogout(args);
  if (command == "password") return RunPassword(args);
  if (command == "connect") return RunConnect(args);
  if (command == "disconnect") return RunDisconnect(args);
  if (command == "status") return RunStatus(args);
  if (command == "up") return RunUp(args);
  if (command == "upgrade") return RunUpgrade(args);
  if (command == "diagnose") return RunDiagnose(args);
  return UsageError("unknown command: " + command, kUsage);
}
