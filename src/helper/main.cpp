// zorvik-helper: the privileged helper service of the Zorvik client on Linux (see --help).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "build_config.h"
#include "helper/HelperLog.h"
#include "helper/HelperMethods.h"
#include "helper/HelperOptions.h"
#include "helper/HelperServer.h"
#include "platform/linux/HelperConnection.h"

namespace {

using namespace veltrano::helper;

// --call: one call as a client, the answer printed.
int CallOnce(const HelperOptions& options) {
  // An empty socket option falls back to the platform's default helper socket path.
  const std::string socket =
      options.socket_path.empty() ? veltrano::platform::HelperSocketPath() : options.socket_path;
  // call[0] is the method name and the rest are its arguments; main reaches this only when call is
  // non-empty, so begin() + 1 is valid.
  std::vector<std::string> arguments(options.call.begin() + 1, options.call.end());
  std::vector<std::string> outputs;
  const veltrano::platform::HResult result =
      veltrano::platform::CallHelper(socket, options.call[0], arguments, outputs);
  // The HRESULT is printed first as eight hex digits, then each output value on a line of its own.
  std::printf("0x%08X\n", static_cast<uint32_t>(result));
  for (const std::string& value : outputs) std::printf("%s\n", value.c_str());
  // Negative HRESULTs, those with the high bit set such as 0x80004005, give exit status 1; success
  // codes, including S_FALSE (1), give 0.
  return result < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  HelperOptions options;
  std::string error;
  switch (ParseHelperOptions(argc, argv, options, error)) {
    case ParseOutcome::kHelp:
      std::fputs(kHelperUsage, stdout);
      return 0;
    case ParseOutcome::kVersion:
      std::printf("zorvik-helper %s\n", VELTRANO_VERSION);
      return 0;
    case ParseOutcome::kError:
      std::fprintf(stderr, "zorvik-helper: %s\nTry 'zorvik-helper --help'.\n", error.c_str());
      // Status 2 marks a bad command line, apart from the runtime failure status 1.
      return 2;
    case ParseOutcome::kRun:
      break;
  }
  // With a call the process acts only as a client: no state folder is made and no server is
  // opened.
  if (!options.call.empty()) return CallOnce(options);

  // An already existing state folder is accepted as it stands; its mode is not checked.
  if (mkdir(options.state_dir.c_str(), 0700) != 0 && errno != EEXIST) {
    Log(LogPriority::kError, "Cannot make " + options.state_dir + ": " + std::strerror(errno));
    return 1;
  }
  HelperMethods methods(options);
  // Recovery runs before the server opens, so leftovers of an earlier run are handled before any
  // new call can arrive.
  methods.RecoverFromEarlierRun();
  // Stays 1 when the server cannot open its socket.
  int status = 1;
  {
    HelperServer server(options, methods);
    if (!server.Open(error)) {
      Log(LogPriority::kError, error);
    } else {
      status = server.Run();
    }
  }
  methods.Shutdown();
  return status;
}
