// Network events that tests fire by hand: FireAddressChange sets every armed address watch,
// FireConnectivityChange calls every connectivity handler on the caller's thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/NetworkEvents.h"

namespace veltrano::testing {

// All state sits in one shared `Shared` block held by shared_ptr, so watches and subscriptions
// handed out stay valid even if they outlive this fake.
class FakeNetworkEvents : public platform::NetworkEvents {
 public:
  std::unique_ptr<platform::AddressChangeWatch> WatchAddresses() override {
    // A new watch starts unarmed, and its Wait returns false until Request is called.
    return std::make_unique<Watch>(shared_);
  }
  std::unique_ptr<platform::Subscription> OnConnectivityChanged(
      std::function<void()> handler) override {
    std::lock_guard lock(shared_->mutex);
    // Ids start at 1 and only grow, so removing one subscription never removes another.
    auto id = ++shared_->next_id;
    shared_->handlers.push_back({id, std::move(handler)});
    return std::make_unique<HandlerSubscription>(shared_, id);
  }

  // Every armed watch fires.
  void FireAddressChange() {
    std::lock_guard lock(shared_->mutex);
    // Watches compare this counter with the value they saw when armed. For example, a watch armed
    // at generation 3 wakes once this call makes it 4, while a watch armed after the call does not
    // see it.
    ++shared_->generation;
    shared_->cv.notify_all();
  }
  void FireConnectivityChange() {
    // Handlers are copied out and run without the lock, so a handler may subscribe or unsubscribe
    // without deadlocking. A handler removed during this call still runs in this round.
    std::vector<std::function<void()>> handlers;
    {
      std::lock_guard lock(shared_->mutex);
      for (auto& [id, handler] : shared_->handlers) handlers.push_back(handler);
    }
    for (auto& handler : handlers) handler();
  }
  // How many times a watch was armed.
  int Requests() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->requests;
  }
  size_t ConnectivityHandlers() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->handlers.size();
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable cv;
    uint64_t generation = 0;
    int requests = 0;
    int next_id = 0;
    std::vector<std::pair<int, std::function<void()>>> handlers;
  };

  class Watch : public platform::AddressChangeWatch {
   public:
    explicit Watch(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // Re-arming records the current generation, so a fire that came before this call and was never
    // waited on is dropped.
    bool Request() override {
      std::lock_guard lock(shared_->mutex);
      ++shared_->requests;
      armed_ = true;
      armed_at_ = shared_->generation;
      return true;
    }
    // A successful wait disarms the watch, so the next Wait needs a fresh Request. A timeout
    // leaves the watch armed.
    bool Wait(std::chrono::milliseconds timeout) override {
      std::unique_lock lock(shared_->mutex);
      if (!armed_) return false;
      bool fired =
          shared_->cv.wait_for(lock, timeout, [&] { return shared_->generation != armed_at_; });
      if (fired) armed_ = false;
      return fired;
    }
    bool Pending() const override {
      std::lock_guard lock(shared_->mutex);
      return armed_;
    }
    void Cancel() override {
      std::lock_guard lock(shared_->mutex);
      armed_ = false;
    }

   private:
    std::shared_ptr<Shared> shared_;
    bool armed_ = false;
    uint64_t armed_at_ = 0;
  };

  class HandlerSubscription : public platform::Subscription {
   public:
    HandlerSubscription(std::shared_ptr<Shared> shared, int id)
        : shared_(std::move(shared)), id_(id) {}
    // Destroying the subscription removes its handler under the lock, and later fires skip it.
    ~HandlerSubscription() override {
      std::lock_guard lock(shared_->mutex);
      auto& h = shared_->handlers;
      h.erase(std::remove_if(h.begin(), h.end(), [&](auto& e) { return e.first == id_; }), h.end());
    }

   private:
    std::shared_ptr<Shared> shared_;
    int id_;
  };

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace veltrano::testing
