// Pieces the engine's loop tests share: a mode start that always succeeds, a heartbeat
// answer's action, what a loop posted, and waiting for what a worker thread does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/ConnectWorker.h"

namespace veltrano::testing {

// What a loop posted to its window: tunnel event code and lParam.
using Posts = std::vector<std::pair<uint64_t, int64_t>>;

inline uint32_t AcceptStart(ConnectRequest& request, const ConnectProfile&) {
  request.result = 0;
  return 0;
}

// The heartbeat answer's "action" `code`, with the step's other members.
inline nlohmann::json Action(int code, nlohmann::json extra = nlohmann::json::object()) {
  extra["action"] = code;
  return extra;
}

// Polls `done` every 5 ms until it holds (true) or `limit` has passed (false).
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace veltrano::testing
