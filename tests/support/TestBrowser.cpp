#include "TestBrowser.h"
#include "build_paths.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TempDir.h"

// Passed to posix_spawn so veltrano-cli inherits this process's whole environment.
extern char** environ;

namespace veltrano::testing {

namespace {

// These carry the URL, mode and report path from the script into the re-executed binary.
constexpr char kUrlVariable[] = "VELTRANO_TEST_BROWSER_URL";
constexpr char kModeVariable[] = "VELTRANO_TEST_BROWSER_MODE";
constexpr char kReportVariable[] = "VELTRANO_TEST_BROWSER_REPORT";

// libcurl calls this for every header line, the status line included; a later Location line
// replaces an earlier value. Returning anything but size * count would make libcurl abort the
// transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  auto* location = static_cast<std::string*>(user);
  // "> 9" requires at least one character after "location:".
  if (line.size() > 9 && strncasecmp(line.c_str(), "location:", 9) == 0) {
    std::string value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    // Header lines end in CR LF, which must not become part of the URL.
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.pop_back();
    *location = value;
  }
  return size * count;
}

// The body is not needed, but accepting all of it lets the transfer finish.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// Wraps text in single quotes and turns each ' into '\'', so it's becomes 'it'\''s'.
std::string QuoteForShell(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The browser process: what the script starts.
int ActAsBrowser(const std::string& url, const std::string& mode, const std::string& report_path) {
  std::ofstream report(report_path, std::ios::app);
  if (mode == "forged-first") {
    int forged =
        RunVeltranoCli({"redirect", "com.zorvik://redirect?code=forged-code&state=forged-state"});
    report << "forged=" << forged << "\n" << std::flush;
  }
  BrowserVisit visit = FetchWithoutFollowing(url);
  report << "status=" << visit.status << "\nlocation=" << visit.location << "\n" << std::flush;
  // rfind(prefix, 0) == 0 is a prefix test; a 302 gives 302 / 100 == 3 and passes.
  if (visit.status / 100 != 3 || visit.location.rfind("com.zorvik://", 0) != 0) return 1;
  int handed = RunVeltranoCli({"redirect", visit.location});
  report << "redirect=" << handed << "\n" << std::flush;
  return handed == 0 ? 0 : 1;
}

// A test binary started by the script is the browser, not a test run.
struct BrowserEntry {
  // Without the URL variable this is an ordinary test run and nothing happens.
  BrowserEntry() {
    const char* url = std::getenv(kUrlVariable);
    if (url == nullptr) return;
    const char* mode = std::getenv(kModeVariable);
    const char* report = std::getenv(kReportVariable);
    int status = ActAsBrowser(url, mode ? mode : "follow", report ? report : "/dev/null");
    // _exit runs no static destructors or atexit handlers, so C stdio buffers are flushed first.
    std::fflush(nullptr);
    _exit(status);
  }
} g_browser_entry;

}  // namespace

BrowserVisit FetchWithoutFollowing(const std::string& url) {
  BrowserVisit visit;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    visit.error = "curl_easy_init failed";
    return visit;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Not following redirects leaves the 3xx answer and its Location as the result.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &visit.location);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  // Stops libcurl from using signals for its timeout.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (const char* ca = std::getenv("VELTRANO_EXTRA_CA_FILE"); ca && *ca)
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  CURLcode rc = curl_easy_perform(curl);
  // On failure status stays 0 and only error is set.
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &visit.status);
  } else {
    visit.error = curl_easy_strerror(rc);
  }
  curl_easy_cleanup(curl);
  return visit;
}

int RunVeltranoCli(const std::vector<std::string>& args) {
  return RunVeltranoCli(args, {}, nullptr);
}

int RunVeltranoCli(const std::vector<std::string>& args, const std::string& input,
                   std::string* output) {
  std::string program = VELTRANO_BINARY_DIR "/veltrano-cli";
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers point into `all`, which must outlive posix_spawn.
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Files, not pipes: the child may write more than a pipe holds before it reads.
  TempDir io;
  const std::string in_path = io.File("stdin");
  const std::string out_path = io.File("stdout");
  std::ofstream(in_path, std::ios::binary) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is always the file, so empty input gives an immediate end of input.
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  // Without `output`, the child writes to this process's standard output.
  if (output) {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int result = -1;
  for (;;) {
    int status = 0;
    // Polls every 5 ms; only a normal exit yields a status, and death by a signal gives -1.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    // EINTR is retried; any other waitpid error ends the wait with -1.
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // Reaping after SIGKILL leaves no zombie; the result stays -1.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Read even after a timeout, so the output may be partial.
  if (output) *output = ReadFileBytes(out_path);
  return result;
}

std::string WriteTestBrowserScript(const std::string& dir, BrowserMode mode,
                                   const std::string& report_path) {
  std::string script = "#!/bin/sh\n";
  switch (mode) {
    case BrowserMode::kIdle:
      script += "exit 0\n";
      break;
    case BrowserMode::kFail:
      script += "exit 3\n";
      break;
    case BrowserMode::kFollow:
    case BrowserMode::kForgedFirst: {
      // The running test binary itself becomes the browser.
      std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
      // Assignments before exec go into the environment of the exec'd binary only; "$1" is the URL
      // the client passes to the opener.
      script += std::string(kUrlVariable) + "=\"$1\" " + kModeVariable + "=" +
                (mode == BrowserMode::kFollow ? "follow" : "forged-first") + " " + kReportVariable +
                "=" + QuoteForShell(report_path.empty() ? "/dev/null" : report_path) + " exec " +
                QuoteForShell(self) + "\n";
      break;
    }
  }
  std::string path = dir + "/test-browser.sh";
  std::ofstream(path, std::ios::trunc) << script;
  // The script must be executable, here by its owner only.
  chmod(path.c_str(), 0700);
  return path;
}

}  // namespace veltrano::testing
