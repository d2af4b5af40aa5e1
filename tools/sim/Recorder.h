// Appends one JSON line per request to the record file, so tests can see what the client sent.
#pragma once

#include <cstdio>
#include <mutex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace veltrano::sim {

// Bodies larger than this are recorded by size and hash only.
constexpr size_t kMaxRecordedBody = 64 * 1024;

struct RecordEntry {
  std::string scheme;  // "http" or "https"
  std::string method;
  std::string path;  // as sent, not decoded
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // in received order
  std::string body;
  std::string violation;  // what the request did wrong, empty when nothing
  int64_t handler_us = -1;  // time the simulator spent answering; -1 when it did not answer
};

class Recorder {
 public:
  Recorder() = default;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Without a file nothing is recorded.
  bool Open(const std::string& path, std::string* error);
  void Write(const RecordEntry& entry);

  // The JSON line for an entry (no trailing newline).
  static std::string Format(const RecordEntry& entry);

 private:
  std::mutex mutex_;
  FILE* file_ = nullptr;
};

}  // namespace veltrano::sim
