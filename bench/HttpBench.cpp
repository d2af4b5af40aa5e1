// CHttpClient against zorvik-sim on loopback: the cost of one PostRequest on top of a bare
// libcurl POST, and download throughput.
//
// The simulator is taken from VELTRANO_BENCH_SIM_URL (e.g. http://127.0.0.1:8080) when set,
// otherwise started from the build tree beside this program (<build>/tools/sim/zorvik-sim).
// VELTRANO_BENCH_DOWNLOAD_MB sets the size of the download (default 200).
// bench/download_vs_curl.sh compares the download with the curl command-line tool.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "build_paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/HttpClient.h"

// This is the process environment, handed to posix_spawn so the simulator inherits this program's
// variables.
extern char** environ;

namespace veltrano {
namespace {

// One simulator for the whole run, stopped at exit.
class BenchSim {
 public:
  // A function-local static: it is built on the first NeedSim call and destroyed at exit. The
  // simulator therefore starts at most once per run, and the destructor stops it.
  static BenchSim& Get() {
    static BenchSim sim;
    return sim;
  }
  const std::string& base() const { return base_; }
  const std::string& error() const { return error_; }

 private:
  // A set VELTRANO_BENCH_SIM_URL is used as is; then nothing is spawned, and pid_ and files_ keep
  // their empty values, so the destructor does nothing. Every failure path leaves base_ empty and
  // fills error_ instead.
  BenchSim() {
    if (const char* url = std::getenv("VELTRANO_BENCH_SIM_URL"); url && *url) {
      base_ = url;
      return;
    }
    char exe[PATH_MAX] = {};
    // readlink does not write a terminating null. Reading at most sizeof-1 bytes into a
    // zero-filled buffer keeps exe terminated.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) {
      error_ = "cannot locate the program";
      return;
    }
    // Two steps up from the executable: /b/x/prog gives /b, the build tree the simulator binary is
    // taken from.
    std::filesystem::path build = std::filesystem::path(exe).parent_path().parent_path();
    std::string binary = (build / "tools/sim/zorvik-sim").string();
    std::string scenario = std::string(VELTRANO_SOURCE_DIR) + "/tools/sim/scenarios/default.json";
    // The pid in the name keeps concurrent runs from sharing a files directory.
    files_ =
        std::filesystem::temp_directory_path() / ("veltrano-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(files_);

    int out[2];
    if (pipe(out) != 0) {
      error_ = "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes stdout and the read end is closed, so only the
    // parent reads.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string files = files_.string();
    const char* argv[] = {binary.c_str(), "--scenario",  scenario.c_str(), "--https-port",
                          "-1",           "--files-dir", files.c_str(),    nullptr};
    int rc =
        posix_spawn(&pid_, binary.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copy of the write end. If the child exits, fgets then sees end of file
    // rather than waiting forever.
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      pid_ = -1;
      error_ = "cannot start " + binary;
      return;
    }
    // The FILE takes over out[0] and fclose runs when the constructor returns. If fdopen fails,
    // stream is null and the else branch reports the error.
    std::unique_ptr<FILE, int (*)(FILE*)> stream(fdopen(out[0], "r"), fclose);
    char line[1024] = {};
    int port = 0;
    if (stream && fgets(line, sizeof(line), stream.get()) &&
        std::sscanf(line, "zorvik-sim listening http=%d", &port) == 1 && port > 0) {
      base_ = "http://127.0.0.1:" + std::to_string(port);
    } else {
      error_ = "zorvik-sim did not start";
    }
  }

  // waitpid after SIGTERM reaps the child. The error_code overload of remove_all keeps a failed
  // removal from throwing out of the destructor.
  ~BenchSim() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!files_.empty()) std::filesystem::remove_all(files_, ec);
  }

  pid_t pid_ = -1;
  std::string base_;
  std::string error_;
  std::filesystem::path files_;
};

// Returns true when a base URL is known. Otherwise it marks this benchmark skipped with the
// constructor's message; every later call gets the same outcome.
bool NeedSim(benchmark::State& state) {
  if (!BenchSim::Get().base().empty()) return true;
  state.SkipWithError(BenchSim::Get().error().c_str());
  return false;
}

const std::string kBody = R"({"userName":"alice","password":"c2VjcmV0","rsaType":1,"lang":"en"})";

// libcurl write callback. Returning size*count reports that all bytes were taken; any smaller
// count makes libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Baseline: the same POST on a reused bare easy handle.
void BM_RawCurlPost(benchmark::State& state) {
  if (!NeedSim(state)) return;
  std::string url = BenchSim::Get().base() + "/echo";
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type:application/json");
  headers = curl_slist_append(headers, "customerId:10086");
  headers = curl_slist_append(headers, "sn:SN-1");
  std::string response;
  // The options are set again each iteration on the same handle, which lets libcurl keep its
  // connection between POSTs.
  for (auto _ : state) {
    // Cleared each time so the response body does not keep growing across iterations.
    response.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kBody.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    // Breaking rather than returning lets the header list and the handle be freed below.
    if (curl_easy_perform(curl) != CURLE_OK) {
      state.SkipWithError("request failed");
      break;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}
// UseRealTime measures wall-clock time, which includes the time spent waiting on the socket.
BENCHMARK(BM_RawCurlPost)->UseRealTime();

// Baseline for the fresh client: a new easy handle (and connection) per POST.
void BM_RawCurlPostFresh(benchmark::State& state) {
  if (!NeedSim(state)) return;
  std::string url = BenchSim::Get().base() + "/echo";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type:application/json");
  headers = curl_slist_append(headers, "customerId:10086");
  headers = curl_slist_append(headers, "sn:SN-1");
  std::string response;
  for (auto _ : state) {
    response.clear();
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kBody.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    CURLcode code = curl_easy_perform(curl);
    // Cleanup comes before the result check, so a failing iteration does not leak its handle.
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
      state.SkipWithError("request failed");
      break;
    }
  }
  curl_slist_free_all(headers);
}
BENCHMARK(BM_RawCurlPostFresh)->UseRealTime();

// One client for many requests: the connection is kept.
void BM_PostRequestReusedClient(benchmark::State& state) {
  if (!NeedSim(state)) return;
  std::string url = BenchSim::Get().base() + "/echo";
  CHttpClient client;
  std::string response;
  uint32_t status = 0;
  for (auto _ : state) {
    if (client.PostRequest(url, kBody, response, status, "10086", "SN-1", true) != 0) {
      state.SkipWithError("request failed");
      break;
    }
  }
}
BENCHMARK(BM_PostRequestReusedClient)->UseRealTime();

// The usual pattern: a client per request, so a new connection each time.
void BM_PostRequestFreshClient(benchmark::State& state) {
  if (!NeedSim(state)) return;
  std::string url = BenchSim::Get().base() + "/echo";
  std::string response;
  uint32_t status = 0;
  for (auto _ : state) {
    // Constructed inside the loop, so each iteration pays for a new client; response and status
    // are reused.
    CHttpClient client;
    if (client.PostRequest(url, kBody, response, status, "10086", "SN-1", true) != 0) {
      state.SkipWithError("request failed");
      break;
    }
  }
}
BENCHMARK(BM_PostRequestFreshClient)->UseRealTime();

void BM_DownloadFile(benchmark::State& state) {
  // VELTRANO_BENCH_DOWNLOAD_URL: a file of the caller's (the script's demo installer).
  std::string url;
  if (const char* given = std::getenv("VELTRANO_BENCH_DOWNLOAD_URL"); given && *given) {
    url = given;
  } else {
    if (!NeedSim(state)) return;
    // The size query is in bytes: the default 200 gives 200*1024*1024 = 209715200.
    uint64_t mb = 200;
    if (const char* text = std::getenv("VELTRANO_BENCH_DOWNLOAD_MB"); text && *text)
      mb = std::strtoull(text, nullptr, 10);
    url = BenchSim::Get().base() + "/files/blob?size=" + std::to_string(mb * 1024 * 1024);
  }
  std::string target = (std::filesystem::temp_directory_path() /
                        ("veltrano-bench-download-" + std::to_string(getpid())))
                           .string();
  int64_t bytes = 0;
  // With Iterations(1) the body runs once. SetBytesProcessed divides the bytes downloaded by the
  // real time to give throughput.
  for (auto _ : state) {
    CHttpClient client;
    uint32_t status = 0;
    // Any nonzero return, or any status other than 200, ends the benchmark as failed.
    if (client.DownloadFile(url, target, status) != 0 || status != 200) {
      state.SkipWithError("download failed");
      break;
    }
    bytes += client.DownloadedBytes();
  }
  std::filesystem::remove(target);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DownloadFile)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace veltrano
