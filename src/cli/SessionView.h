// What veltrano-cli shows of a running session: step names, the tunnel events the engine's
// threads report, and the rate line printed every two seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

#include "platform/MessageSink.h"

namespace veltrano::cli {

// "Disconnected", "Connected", "Connecting", "Disconnecting", or "unknown".
const char* StepName(int32_t step);

// "12:04:09" style elapsed time (hours grow past 99 as needed).
std::string FormatElapsed(std::chrono::seconds elapsed);

// "up 1.2 Mbps, down 20.5 Mbps": rates from two counter readings `interval` apart.
std::string FormatRates(int64_t sent_before, int64_t received_before, int64_t sent_now,
                        int64_t received_now, std::chrono::milliseconds interval);

// The terminal as the engine's notify window: prints the tunnel and orchestrator events (not
// the counter updates, which the rate line shows) and remembers the last one.
class SessionEventPrinter : public MessageSink {
 public:
  explicit SessionEventPrinter(std::ostream& out) : out_(out) {}
  void Post(uint32_t message, uint64_t wparam, int64_t lparam, std::string text) override;
  int64_t Send(uint32_t message, uint64_t wparam, int64_t lparam, std::string text) override;
  // The text of the last event that ends or restarts a session; empty when none.
  std::string LastSessionEvent() const;

 private:
  void Show(uint32_t message, uint64_t wparam, int64_t lparam, const std::string& text);
  std::ostream& out_;
  mutable std::mutex mutex_;
  std::string last_session_event_;
};

}  // namespace veltrano::cli
