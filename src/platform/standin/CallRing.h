// The record of a stand-in's calls: the most recent ones only, so a stand-in that runs all day
// (the dialer is asked for its status every 2 seconds) does not grow without end. Not locked;
// its owner's lock guards it.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

namespace veltrano::platform {

inline constexpr size_t kStandinCallRecordLimit = 4096;

template <class Call>
class CallRing {
 public:
  explicit CallRing(size_t limit = kStandinCallRecordLimit) : limit_(limit) {}

  // Records `call`, dropping the oldest one when the ring is full.
  void push_back(Call call) {
    if (limit_ == 0) return;
    if (calls_.size() == limit_) calls_.pop_front();
    calls_.push_back(std::move(call));
  }
  void clear() { calls_.clear(); }
  size_t size() const { return calls_.size(); }
  auto begin() const { return calls_.begin(); }
  auto end() const { return calls_.end(); }
  // Oldest first.
  std::vector<Call> ToVector() const { return {calls_.begin(), calls_.end()}; }

 private:
  size_t limit_;
  std::deque<Call> calls_;
};

}  // namespace veltrano::platform
