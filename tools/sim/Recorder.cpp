/*
 * Writes each request as one JSON line appended to a file, with a mutex so lines from concurrent
 * handlers do not interleave. Nothing is recorded until Open succeeds. Format is static and takes
 * no lock, so Write builds the whole line before locking and holds the lock only for the file
 * write.
 */
#include "Recorder.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "Encoding.h"

namespace veltrano::sim {

Recorder::~Recorder() {
  if (file_ != nullptr) fclose(file_);
}

bool Recorder::Open(const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Mode "a" appends to any earlier record; the "e" flag asks for close-on-exec.
  file_ = fopen(path.c_str(), "ae");
  if (file_ == nullptr) {
    *error = "cannot open record file " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

std::string Recorder::Format(const RecordEntry& entry) {
  using json = nlohmann::ordered_json;
  json line = json::object();
  line["scheme"] = entry.scheme;
  line["method"] = entry.method;
  line["path"] = entry.path;
  line["query"] = entry.query;
  json headers = json::array();
  for (const auto& [name, value] : entry.headers) headers.push_back(json::array({name, value}));
  line["headers"] = std::move(headers);
  // Larger bodies are left out, but the size and hash below are always written.
  if (entry.body.size() <= kMaxRecordedBody) {
    // JSON strings hold text only; other bodies travel as Base64.
    if (IsValidUtf8(entry.body)) {
      line["body"] = entry.body;
    } else {
      line["body_base64"] = Base64Encode(entry.body);
    }
  }
  line["body_size"] = entry.body.size();
  line["body_sha256"] = Sha256Hex(entry.body);
  if (!entry.violation.empty()) line["violation"] = entry.violation;
  if (entry.handler_us >= 0) line["handler_us"] = entry.handler_us;
  // Header values are outside input and may hold bytes that are not UTF-8.
  return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Recorder::Write(const RecordEntry& entry) {
  std::string text = Format(entry) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return;
  fwrite(text.data(), 1, text.size(), file_);
  // Flushing after each line lets a reader follow the file while the simulator runs.
  fflush(file_);
}

}  // namespace veltrano::sim
