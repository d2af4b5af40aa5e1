// The Secret Service at the platform's edge: secrets kept in memory, or no service at all.
#pragma once

#include <map>
#include <mutex>

#include "platform/SecretStore.h"

namespace veltrano::testing {

// Secrets live only in this object's map and go away with it. Every call takes the mutex, so tests
// may flip availability while other threads use the store.
class FakeSecretStore : public platform::SecretStore {
 public:
  explicit FakeSecretStore(bool available = true) : available_(available) {}

  void SetAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return secrets_.size();
  }

  // Availability is checked before the map. `error` is written only when non-null, while `secret`
  // is written on a hit without any null check.
  LookupResult Lookup(const Attributes& attributes, std::string* secret,
                      std::string* error) override {
    std::lock_guard lock(mutex_);
    if (!available_) {
      if (error) *error = "no Secret Service (test)";
      return LookupResult::kUnavailable;
    }
    auto it = secrets_.find(attributes);
    if (it == secrets_.end()) return LookupResult::kNotFound;
    *secret = it->second;
    return LookupResult::kFound;
  }
  // The second argument is ignored, and storing under the same attributes again replaces the
  // earlier secret.
  bool Store(const Attributes& attributes, const std::string&, const std::string& secret,
             std::string* error) override {
    std::lock_guard lock(mutex_);
    if (!available_) {
      if (error) *error = "no Secret Service (test)";
      return false;
    }
    secrets_[attributes] = secret;
    return true;
  }

 private:
  std::mutex mutex_;
  bool available_;
  // Lookups match on the whole Attributes value, so every attribute must be equal for a hit.
  std::map<Attributes, std::string> secrets_;
};

}  // namespace veltrano::testing
