/*
 * Runs the simulator as a child process and reads back what it recorded. Start builds the command
 * line, waits for the child's first output line and takes the HTTP and HTTPS ports and the CA path
 * from it. Each incoming request is written by the simulator as one JSON line in a record file.
 * Requests re-reads that whole file on every call, so the results always show the latest traffic.
 * Stop ends the child, and the destructor calls it as well.
 */
#include "SimProcess.h"
#include "build_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "ChildProcess.h"

namespace veltrano::testing {

namespace {

constexpr int kStartLimitMs = 10000;
constexpr int kStopLimitMs = 10000;

// Stops at the first '=' and fails on any character outside the standard alphabet, leaving
// whatever was decoded so far. For example, "TWE=" decodes to "Ma": T and W give 12 bits and emit
// 'M', then E emits 'a'.
bool DecodeBase64(const std::string& text, std::string* out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  out->clear();
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = value(c);
    if (v < 0) return false;
    // `buffer` is never masked, and its high bits overflow away harmlessly because only the newest
    // `bits + 8` bits are read back.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return true;
}

}  // namespace

std::string SimBinaryPath() { return VELTRANO_BINARY_DIR "/tools/sim/zorvik-sim"; }

// Names are matched without regard to case, and the first match wins. A missing header and an
// empty one both give "", which is why HasHeader exists.
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

SimProcess::~SimProcess() { Stop(); }

bool SimProcess::Start(const SimOptions& options) {
  // A second Start on a running process fails without touching it.
  if (pid_ > 0) return false;
  dir_ = std::make_unique<TempDir>();
  if (dir_->path().empty()) return false;
  record_path_ = dir_->File("record.jsonl");
  // A caller-supplied files directory is used as given; otherwise one is made inside the fresh
  // temporary directory.
  files_dir_ = options.files_dir.empty() ? dir_->File("files") : options.files_dir;
  std::error_code ec;
  std::filesystem::create_directories(files_dir_, ec);

  std::vector<std::string> args = {
      SimBinaryPath(),
      "--scenario",
      options.scenario.empty()
          ? std::string(VELTRANO_SOURCE_DIR "/tools/sim/scenarios/default.json")
          : options.scenario,
      "--record",
      record_path_,
      "--files-dir",
      files_dir_,
      "--cert-dir",
      dir_->File("certs"),
  };
  if (!options.https) {
    args.push_back("--https-port");
    // Passing -1 as the HTTPS port is how plain-HTTP runs are requested here.
    args.push_back("-1");
  }
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  std::string line;
  pid_ = SpawnAndReadFirstLine(args, kStartLimitMs, &line);
  if (pid_ < 0) return false;
  int http = 0;
  int https = 0;
  size_t ca_at = line.find(" ca=");
  // The expected line looks like "zorvik-sim listening http=8080 https=8443 ca=/tmp/x/ca.pem". The
  // two ports are parsed, and everything after " ca=" to the end of the line becomes the CA path.
  if (sscanf(line.c_str(), "zorvik-sim listening http=%d https=%d", &http, &https) != 2 ||
      ca_at == std::string::npos) {
    fprintf(stderr, "SimProcess: no listening line from %s (got \"%s\")\n", args[0].c_str(),
            line.c_str());
    // The child is stopped so a failed start does not leave it running.
    Stop();
    return false;
  }
  http_port_ = http;
  https_port_ = https;
  ca_path_ = line.substr(ca_at + 4);
  return true;
}

bool SimProcess::Stop() {
  const bool clean = StopChild(pid_, kStopLimitMs, "zorvik-sim");
  // The pid is cleared whatever StopChild reports, so a later Start can launch a new child.
  pid_ = -1;
  return clean;
}

std::string SimProcess::HttpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + path;
}

std::string SimProcess::HttpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + path;
}

std::vector<RecordedRequest> SimProcess::Requests() const {
  std::vector<RecordedRequest> requests;
  std::ifstream in(record_path_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Parsing runs without exceptions, so a malformed or half-written line becomes a non-object
    // and is skipped instead of aborting the read.
    nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_object()) continue;  // a line still being written
    RecordedRequest request;
    request.scheme = entry.value("scheme", "");
    request.method = entry.value("method", "");
    request.path = entry.value("path", "");
    request.query = entry.value("query", "");
    if (entry.contains("headers") && entry["headers"].is_array()) {
      for (const auto& header : entry["headers"]) {
        // Header entries that are not two-string pairs are dropped quietly.
        if (header.is_array() && header.size() == 2 && header[0].is_string() &&
            header[1].is_string()) {
          request.headers.emplace_back(header[0].get<std::string>(), header[1].get<std::string>());
        }
      }
    }
    // A text body takes precedence over `body_base64` when both are present.
    if (entry.contains("body") && entry["body"].is_string()) {
      request.body = entry["body"].get<std::string>();
    } else if (entry.contains("body_base64") && entry["body_base64"].is_string()) {
      DecodeBase64(entry["body_base64"].get<std::string>(), &request.body);
    }
    request.body_size = entry.value("body_size", uint64_t{0});
    request.violation = entry.value("violation", "");
    requests.push_back(std::move(request));
  }
  return requests;
}

std::vector<RecordedRequest> SimProcess::RequestsTo(const std::string& path) const {
  std::vector<RecordedRequest> out;
  // The match is on the exact path only, since the query string is kept in its own field and never
  // compared.
  for (RecordedRequest& r : Requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

}  // namespace veltrano::testing
