// zorvik-sim: a simulated orchestrator and discovery service on 127.0.0.1, over HTTP and HTTPS.
#include <signal.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "Certificates.h"
#include "Scenario.h"
#include "SimServer.h"
#include "Simulator.h"

namespace {

using namespace veltrano::sim;

// Printed for --help and for argument errors.
constexpr char kUsage[] =
    "usage: zorvik-sim --scenario FILE [--http-port N] [--https-port N] [--cert-dir DIR]\n"
    "                  [--record FILE] [--files-dir DIR]\n"
    "                  [--wg-uapi PATH --wg-endpoint A.B.C.D:PORT --wg-network A.B.C.0/24\n"
    "                   [--wg-keepalive N]]\n"
    "  Port 0 (the default) picks a free port; --https-port -1 turns HTTPS off.\n"
    "  --wg-uapi: the UAPI socket of a WireGuard device (wireguard-go) the simulator configures\n"
    "  as the datapath's server: a fresh key, listen port PORT of --wg-endpoint, no peers.\n"
    "  Clients that register at /api/datapath/v1/register are told --wg-endpoint and get the\n"
    "  addresses .2, .3, ... of --wg-network (.1 is the server's); --wg-keepalive (seconds,\n"
    "  default 25) is told to them and set on their peers. POST /sim/datapath/drop-peers\n"
    "  takes every client peer off the device again (a lost tunnel).\n"
    "  Prints one line when ready:\n"
    "  zorvik-sim listening http=<port> https=<port> ca=<CA certificate PEM>\n";

struct Options {
  std::string scenario;
  int http_port = 0;
  int https_port = 0;
  std::string cert_dir;
  std::string record;
  std::string files_dir;
  WireGuardOptions wireguard;
  // --wg-uapi does not set this; only the options that depend on it do.
  bool wireguard_named = false;  // some --wg-* option was given
};

// min is inclusive, which lets --https-port accept -1. end == text catches an empty value. Also
// used for keepalive, which limits it to 0..65535.
bool ParsePort(const char* text, int min, int* port) {
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < min || value > 65535) return false;
  *port = static_cast<int>(value);
  return true;
}

// Returns 0 to run, otherwise the exit status.
int ParseArguments(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return -1;
    }
    // --help is checked first because it takes no value.
    if (i + 1 >= argc) {
      std::cerr << "zorvik-sim: " << arg << " needs a value\n" << kUsage;
      return 2;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (arg == "--scenario") {
      options->scenario = value;
    } else if (arg == "--http-port") {
      ok = ParsePort(value, 0, &options->http_port);
    } else if (arg == "--https-port") {
      ok = ParsePort(value, -1, &options->https_port);
    } else if (arg == "--cert-dir") {
      options->cert_dir = value;
    } else if (arg == "--record") {
      options->record = value;
    } else if (arg == "--files-dir") {
      options->files_dir = value;
    } else if (arg == "--wg-uapi") {
      options->wireguard.uapi_path = value;
    } else if (arg == "--wg-endpoint") {
      options->wireguard.endpoint = value;
      options->wireguard_named = true;
    } else if (arg == "--wg-network") {
      options->wireguard.network = value;
      options->wireguard_named = true;
    } else if (arg == "--wg-keepalive") {
      ok = ParsePort(value, 0, &options->wireguard.keepalive);
      options->wireguard_named = true;
    } else {
      std::cerr << "zorvik-sim: unknown option " << arg << "\n" << kUsage;
      return 2;
    }
    if (!ok) {
      std::cerr << "zorvik-sim: bad " << (arg == "--wg-keepalive" ? "number " : "port ") << value
                << " for " << arg << "\n";
      return 2;
    }
  }
  if (options->scenario.empty()) {
    std::cerr << "zorvik-sim: --scenario is required\n" << kUsage;
    return 2;
  }
  if (options->wireguard_named && options->wireguard.uapi_path.empty()) {
    std::cerr << "zorvik-sim: the --wg-* options need --wg-uapi\n";
    return 2;
  }
  if (!options->wireguard.uapi_path.empty()) {
    int port = 0;
    uint32_t network = 0;
    std::string error;
    // Only the check matters here: the port and network are discarded, so bad texts are rejected
    // before anything starts.
    if (!ParseWireGuardOptions(options->wireguard, &port, &network, &error)) {
      std::cerr << "zorvik-sim: " << error << "\n";
      return 2;
    }
  }
  return 0;
}

// The temporary folder for defaults (certificates, files); removed when the program ends.
class OwnedTempDir {
 public:
  // Runs on every return from Run, including each Fail, and removes the default files and
  // certificates. Errors are ignored.
  ~OwnedTempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // Created on first use and shared by files and certificates. mkdtemp fills the pattern in place.
  // On failure path_ stays empty and a later call tries again.
  const std::string& Get() {
    if (path_.empty()) {
      const char* tmp = getenv("TMPDIR");
      std::string pattern =
          std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/zorvik-sim-XXXXXX";
      if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    return path_;
  }

 private:
  std::string path_;
};

int Fail(const std::string& message) {
  std::cerr << "zorvik-sim: " << message << "\n";
  return 1;
}

int Run(const Options& options) {
  Scenario scenario;
  std::string error;
  if (!LoadScenarioFile(options.scenario, &scenario, &error)) return Fail(error);

  OwnedTempDir temp;
  std::string files_dir = options.files_dir;
  if (files_dir.empty()) {
    if (temp.Get().empty()) return Fail("cannot create a temporary folder");
    files_dir = temp.Get() + "/files";
  }
  std::error_code ec;
  // The error is ignored here; the is_directory check below decides, and it also accepts a folder
  // that already existed.
  std::filesystem::create_directories(files_dir, ec);
  if (!std::filesystem::is_directory(files_dir, ec))
    return Fail("cannot use files folder " + files_dir);

  Simulator sim;
  if (!sim.Init(scenario, options.record, files_dir, &error)) return Fail(error);
  // Done after Init and before any server listens, so no client can register before the device has
  // its key.
  if (!options.wireguard.uapi_path.empty() && !sim.wireguard().Start(options.wireguard, &error))
    return Fail(error);

  ServerCertificates certs;
  SslCtxPtr tls;
  // Certificates are made only when HTTPS is on.
  if (options.https_port >= 0) {
    std::string cert_dir = options.cert_dir;
    if (cert_dir.empty()) {
      if (temp.Get().empty()) return Fail("cannot create a temporary folder");
      cert_dir = temp.Get() + "/certs";
    }
    if (!CreateServerCertificates(cert_dir, &certs, &error)) return Fail(error);
    tls = MakeServerContext(certs, &error);
    if (!tls) return Fail(error);
  }

  // Captures sim by reference. sim is declared before the servers, so it outlives them.
  auto stopping = [&sim] { return sim.stopping(); };
  SimServer http(nullptr, stopping);
  std::unique_ptr<SimServer> https;
  if (tls) https = std::make_unique<SimServer>(tls.get(), stopping);

  // Port 0 returns the port actually chosen. A fixed port returns itself, or -1 when binding
  // fails.
  auto bind = [](SimServer& server, int wanted) {
    server.set_address_family(AF_INET);
    if (wanted == 0) return server.bind_to_any_port("127.0.0.1");
    return server.bind_to_port("127.0.0.1", wanted) ? wanted : -1;
  };
  int http_port = bind(http, options.http_port);
  if (http_port <= 0)
    return Fail("cannot listen on HTTP port " + std::to_string(options.http_port));
  int https_port = 0;
  if (https) {
    https_port = bind(*https, options.https_port);
    if (https_port <= 0) {
      return Fail("cannot listen on HTTPS port " + std::to_string(options.https_port));
    }
  }
  // Set before listening starts, so the installed handlers see the real ports, including a chosen
  // port 0.
  sim.SetPorts(http_port, https_port);
  sim.Install(http);
  if (https) sim.Install(*https);

  std::thread http_thread([&http] { http.listen_after_bind(); });
  std::thread https_thread;
  if (https) https_thread = std::thread([&https] { https->listen_after_bind(); });
  // stop() is a no-op on a server that is not running yet, so wait for both first.
  while (!http.is_running() || (https && !https->is_running())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::cout << "zorvik-sim listening http=" << http_port << " https=" << https_port
            << " ca=" << certs.ca_path << std::endl;

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  int signal_number = 0;
  // The signals were blocked in main before any thread started, so they stay pending until this
  // call takes one.
  sigwait(&signals, &signal_number);

  // Raised before the servers are stopped.
  sim.RequestStop();
  http.stop();
  if (https) https->stop();
  http_thread.join();
  // Joinable only when the HTTPS thread was started.
  if (https_thread.joinable()) https_thread.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int status = ParseArguments(argc, argv, &options);
  // Returns 0 after help and the parse status after an error.
  if (status != 0) return status < 0 ? 0 : status;

  // Signals are taken by sigwait in the main thread only; every thread started later
  // inherits this mask. Writes to a client that left must fail, not kill the process.
  // An ignored signal is discarded before sigwait could see it, and ignoring is inherited
  // from whoever started us, so restore the default first.
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Blocked before Run starts any thread, so every server thread inherits the mask and only
  // sigwait receives these signals.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Set after the mask, and inherited by every thread.
  signal(SIGPIPE, SIG_IGN);

  return Run(options);
}
