// The "notify window" of a worker: workers never call into windows, they post or send
// numbered messages here. A null sink pointer means "no window".
#pragma once

#include <cstdint>
#include <string>

namespace veltrano {

constexpr uint32_t kWmUser = 1024;  // WM_USER

struct Message {
  uint32_t id = 0;  // WM_USER + n
  uint64_t wparam = 0;
  int64_t lparam = 0;
  std::string text;  // owned text that travels with the message (instead of a raw pointer)
};

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Queued delivery; never blocks.
  virtual void Post(uint32_t message, uint64_t wparam, int64_t lparam, std::string text = {}) = 0;
  // Delivery that waits for the receiver's answer.
  virtual int64_t Send(uint32_t message, uint64_t wparam, int64_t lparam,
                       std::string text = {}) = 0;
};

}  // namespace veltrano
