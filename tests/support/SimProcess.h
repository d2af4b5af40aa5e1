// Starts zorvik-sim as a child process for a test and reads what it recorded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"

namespace veltrano::testing {

struct SimOptions {
  // Scenario file; empty = the default scenario of the source tree.
  std::string scenario;
  bool https = true;
  // Folder of /files and /upload; empty = a fresh folder owned by the SimProcess.
  std::string files_dir;
  std::vector<std::string> extra_args;
};

struct RecordedRequest {
  std::string scheme;  // "http" or "https"
  std::string method;
  std::string path;  // as sent, not decoded
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // in received order
  std::string body;  // empty when the simulator recorded only the size (over 64 KiB)
  uint64_t body_size = 0;
  std::string violation;  // what the simulator found wrong with the request

  // First value of a header, compared without case; empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

class SimProcess {
 public:
  SimProcess() = default;
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Spawns the simulator and waits up to 10 s for its listening line.
  bool Start(const SimOptions& options = SimOptions());
  // SIGTERM, then waits; true when the simulator exited by itself with status 0.
  bool Stop();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  std::string HttpUrl(const std::string& path) const;
  std::string HttpsUrl(const std::string& path) const;
  const std::string& ca_path() const { return ca_path_; }
  int http_port() const { return http_port_; }
  int https_port() const { return https_port_; }
  const std::string& record_path() const { return record_path_; }
  const std::string& files_dir() const { return files_dir_; }

  // Every request recorded so far, oldest first.
  std::vector<RecordedRequest> Requests() const;
  // Those whose path (as sent) is `path`.
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const;

 private:
  std::unique_ptr<TempDir> dir_;
  pid_t pid_ = -1;
  int http_port_ = 0;
  int https_port_ = 0;
  std::string ca_path_;
  std::string record_path_;
  std::string files_dir_;
};

// Path of the simulator binary in the build tree.
std::string SimBinaryPath();

}  // namespace veltrano::testing
