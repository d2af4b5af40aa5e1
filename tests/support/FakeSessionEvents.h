// Session events that tests fire by hand: Fire calls every subscribed handler on the caller's
// thread. SetUnavailable makes Subscribe answer null with the given reason, as on a machine
// without a system bus.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SessionEvents.h"

namespace veltrano::testing {

class FakeSessionEvents : public platform::SessionEvents {
 public:
  std::unique_ptr<platform::Subscription> Subscribe(
      std::function<void(platform::SessionEvent)> handler, std::string* reason) override {
    std::lock_guard lock(shared_->mutex);
    // Only a non-empty reason marks the bus as unavailable, so SetUnavailable("") makes Subscribe
    // work again.
    if (!shared_->unavailable.empty()) {
      if (reason) *reason = shared_->unavailable;
      // On failure no handler is recorded, so Subscribers() does not count the refused handler.
      return nullptr;
    }
    // Ids only grow from 1, so each subscription removes exactly its own handler.
    int id = ++shared_->next_id;
    shared_->handlers.push_back({id, std::move(handler)});
    return std::make_unique<HandlerSubscription>(shared_, id);
  }

  // Handlers are copied under the lock and called after it is released. A handler may therefore
  // subscribe or unsubscribe while firing, and any handler present at the copy still gets this
  // event.
  void Fire(platform::SessionEvent event) {
    std::vector<std::function<void(platform::SessionEvent)>> handlers;
    {
      std::lock_guard lock(shared_->mutex);
      for (auto& entry : shared_->handlers) handlers.push_back(entry.second);
    }
    for (auto& handler : handlers) handler(event);
  }

  void SetUnavailable(const std::string& reason) {
    std::lock_guard lock(shared_->mutex);
    shared_->unavailable = reason;
  }

  size_t Subscribers() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->handlers.size();
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::string unavailable;
    int next_id = 0;
    std::vector<std::pair<int, std::function<void(platform::SessionEvent)>>> handlers;
  };

  class HandlerSubscription : public platform::Subscription {
   public:
    HandlerSubscription(std::shared_ptr<Shared> shared, int id)
        : shared_(std::move(shared)), id_(id) {}
    // Unsubscribing is tied to the subscription's lifetime; the shared block keeps this safe even
    // after the FakeSessionEvents itself is gone.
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
