// Per-path fault rules: how the simulator misbehaves for a request path.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
struct Response;
}

namespace veltrano::sim {

// Waits and holds are capped so a forgotten client never pins a server thread for long.
constexpr int kMaxFaultMillis = 120000;
constexpr int kMaxDripMillis = 10000;
constexpr int64_t kMaxLargeBody = int64_t{1} << 30;
// The shortest large body: {"code":0,"message":""}.
constexpr int64_t kMinLargeBody = 23;

struct FaultRule {
  std::optional<int> status;        // replaces the answer's status
  std::optional<std::string> body;  // replaces the answer's body
  int delay_ms = 0;                 // wait before answering
  bool hang = false;                // hold until the client gives up or the server stops
  bool close = false;               // close the connection without an answer
  bool garbage = false;             // answer bytes that are not JSON
  bool no_content_length = false;   // send the answer chunked
  int drip_ms = 0;                  // send the answer one byte at a time, this long apart
  int64_t large_body = 0;           // answer a JSON body of this many bytes (made as it is sent)
  int times = -1;                   // apply to the first N requests only; -1 = always
  // Extra answer headers, e.g. a marker the client reacts to (sorted by name).
  std::vector<std::pair<std::string, std::string>> headers;
};

class FaultTable {
 public:
  // faults: {"<path>": {rule}, ...}; unknown fields are errors so typos do not go unnoticed.
  bool Load(const nlohmann::json& faults, std::string* error);

  // The rule for this path if it still applies; counts the use.
  std::optional<FaultRule> Take(const std::string& path);

 private:
  struct Entry {
    FaultRule rule;
    int used = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// Reads {"Name": "value", ...} as answer headers. A header the server could not send as one line
// would break the answer rather than test the client, so names must be tokens and values printable.
bool ReadHeaderObject(const nlohmann::json& value, const std::string& where,
                      std::vector<std::pair<std::string, std::string>>* headers,
                      std::string* error);

// Applies the parts of a rule that shape the answer (status, body, garbage, chunked, headers).
void ShapeAnswer(const FaultRule& rule, httplib::Response& res);

// Sends the answer already shaped in `res` one byte every `drip_ms`; `sleep` waits and returns
// false once the server stops (the connection is then dropped).
void DripAnswer(int drip_ms, const std::function<bool(int)>& sleep, httplib::Response& res);

// The bytes "garbage" answers with: binary and markup, never JSON.
std::string GarbageBytes();

}  // namespace veltrano::sim
