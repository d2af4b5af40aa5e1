/*
 * Turns the helper's command line into HelperOptions and holds the text shown for --help. Absolute
 * folders from systemd's environment are read first, then the arguments are matched in order and
 * override them. --help and --version return at once, and --call takes every remaining argument.
 * Only when the loop ends normally are the four folder and program paths checked to be absolute,
 * so kRun means all of them start with '/'.
 */
#include "helper/HelperOptions.h"

#include <cstdlib>

namespace veltrano::helper {

// Usage text, declared extern in the header for whoever handles kHelp; it should list the same
// options the loop below accepts.
const char kHelperUsage[] =
    "Usage: zorvik-helper [OPTION]...\n"
    "       zorvik-helper [--socket PATH] --call METHOD [ARGUMENT]...\n"
    "\n"
    "The privileged helper service of the Zorvik client: routes through rtnetlink, the\n"
    "datapath process, and the few other things the client may not do as a user, for local\n"
    "callers it has checked (root, members of the group zorvik, users with an active local\n"
    "session). Each connection to its Unix socket carries one call and its answer.\n"
    "\n"
    "Options:\n"
    "  --socket PATH           listen on PATH (default: the socket systemd passes, else\n"
    "                          /run/zorvik/helper.sock)\n"
    "  --state-dir DIR         configuration, filter and the record of what the helper made\n"
    "                          (default: $STATE_DIRECTORY, else /var/lib/zorvik)\n"
    "  --log-dir DIR           the datapath's log folder (default: $LOGS_DIRECTORY, else\n"
    "                          /var/log/zorvik)\n"
    "  --group NAME            members of this group may always call (default: zorvik)\n"
    "  --dispatch PATH         the datapath program started by StartDataPath\n"
    "                          (default: /usr/libexec/zorvik/zorvik-dispatch)\n"
    "  --dispatch-socket PATH  where the datapath program listens\n"
    "                          (default: /run/zorvik/dispatch.sock)\n"
    "  --make-adapter          make the adapter ZORVIK (a TUN device the helper holds) for a\n"
    "                          datapath program that brings none of its own\n"
    "  --dispatch-arg ARG      pass ARG on to the datapath program (repeatable)\n"
    "  --request-timeout MS    a request not complete after MS milliseconds is dropped\n"
    "                          (default: 2000)\n"
    "  --call METHOD [ARG]...  call METHOD on a running helper, print the HRESULT and the out\n"
    "                          values one a line; exit status 0 when the HRESULT is not negative\n"
    "  --help                  show this help and exit\n"
    "  --version               show the version and exit\n"
    "\n"
    "At start, and after StopDataPath, no route or adapter the helper made is left: a record in\n"
    "the state folder lets a start after a crash remove what the crashed run made.\n"
    "Log lines go to standard error with syslog priority prefixes (the journal under systemd).\n";

ParseOutcome ParseHelperOptions(int argc, char** argv, HelperOptions& options, std::string& error) {
  // Only values starting with '/' are taken, so an unset, empty or relative variable leaves the
  // built-in default. The loop runs afterwards, so --state-dir or --log-dir still wins.
  if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state == '/')
    options.state_dir = state;
  if (const char* logs = std::getenv("LOGS_DIRECTORY"); logs && *logs == '/')
    options.log_dir = logs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Null on the last argument, so an option that needs a value, or --call, can see that nothing
    // follows it.
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    // Copies the following argument into target and moves i past it. An empty value counts as
    // missing: "--group ''" fails with "--group needs a value".
    auto take = [&](std::string& target) {
      if (!next || !*next) {
        error = arg + " needs a value";
        return false;
      }
      target = next;
      ++i;
      return true;
    };
    // Later arguments are never looked at, and the absolute-path check below is skipped.
    if (arg == "--help" || arg == "-h") return ParseOutcome::kHelp;
    if (arg == "--version") return ParseOutcome::kVersion;
    if (arg == "--socket") {
      if (!take(options.socket_path)) return ParseOutcome::kError;
    } else if (arg == "--state-dir") {
      if (!take(options.state_dir)) return ParseOutcome::kError;
    } else if (arg == "--log-dir") {
      if (!take(options.log_dir)) return ParseOutcome::kError;
    } else if (arg == "--group") {
      if (!take(options.group)) return ParseOutcome::kError;
    } else if (arg == "--dispatch") {
      if (!take(options.dispatch_program)) return ParseOutcome::kError;
    } else if (arg == "--dispatch-socket") {
      if (!take(options.dispatch_socket)) return ParseOutcome::kError;
    } else if (arg == "--make-adapter") {
      options.make_adapter = true;
    } else if (arg == "--dispatch-arg") {
      std::string value;
      if (!take(value)) return ParseOutcome::kError;
      options.dispatch_arguments.push_back(value);
    } else if (arg == "--request-timeout") {
      std::string text;
      if (!take(text)) return ParseOutcome::kError;
      // Any trailing character leaves *end non-zero and is rejected: "500ms" fails and "500"
      // passes. The range 10 to 600000 also keeps the value within int.
      char* end = nullptr;
      const long value = std::strtol(text.c_str(), &end, 10);
      if (*end || value < 10 || value > 600000) {
        error = "--request-timeout expects 10 to 600000 milliseconds";
        return ParseOutcome::kError;
      }
      options.request_timeout_ms = static_cast<int>(value);
    } else if (arg == "--call") {
      if (!next) {
        error = "--call needs a method";
        return ParseOutcome::kError;
      }
      // Everything after --call becomes the method and its arguments, even words starting with
      // "--": "--call Foo --socket x" gives {Foo, --socket, x}. Options given before --call still
      // apply.
      options.call.assign(argv + i + 1, argv + argc);
      break;
    } else {
      error = "unknown option " + arg;
      return ParseOutcome::kError;
    }
  }
  // socket_path is not checked because empty means systemd's socket. For example, "--state-dir
  // var" fails with "paths must be absolute: var".
  for (const std::string* path : {&options.state_dir, &options.log_dir, &options.dispatch_program,
                                  &options.dispatch_socket}) {
    if (path->empty() || (*path)[0] != '/') {
      error = "paths must be absolute: " + *path;
      return ParseOutcome::kError;
    }
  }
  return ParseOutcome::kRun;
}

}  // namespace veltrano::helper
