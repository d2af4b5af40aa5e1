// A message sink that keeps every message, for tests that check what a worker reported.
#pragma once

#include <mutex>
#include <vector>

#include "platform/MessageSink.h"

namespace veltrano::testing {

class RecordingSink : public MessageSink {
 public:
  struct Entry {
    Message message;
    bool sent = false;  // Send rather than Post
  };

  void Post(uint32_t message, uint64_t wparam, int64_t lparam, std::string text = {}) override {
    std::lock_guard lock(mutex_);
    entries_.push_back({{message, wparam, lparam, std::move(text)}, false});
  }
  int64_t Send(uint32_t message, uint64_t wparam, int64_t lparam, std::string text = {}) override {
    std::lock_guard lock(mutex_);
    entries_.push_back({{message, wparam, lparam, std::move(text)}, true});
    return 0;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }
  std::vector<Entry> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace veltrano::testing
