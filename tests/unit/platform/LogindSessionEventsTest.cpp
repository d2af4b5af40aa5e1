// The login manager subscription where there may be no system bus: it either works or says why,
// and neither path hangs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/linux/LogindSessionEvents.h"

namespace veltrano::platform {
namespace {

using namespace std::chrono_literals;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LogindSessionEventsTest, NoSystemBusGivesNullAndTheReason) {
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/veltrano-test/bus");
  LogindSessionEvents events;
  std::string reason = "left over";
  const auto start = std::chrono::steady_clock::now();
  auto subscription = events.Subscribe([](SessionEvent) {}, &reason);
  EXPECT_EQ(subscription, nullptr);
  EXPECT_EQ(reason.rfind("no system bus", 0), 0u) << reason;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(LogindSessionEventsTest, ThisMachineEitherDeliversOrSaysWhy) {
  LogindSessionEvents events;
  std::string reason;
  const auto start = std::chrono::steady_clock::now();
  auto subscription = events.Subscribe([](SessionEvent) {}, &reason);
  if (subscription) {
    EXPECT_TRUE(reason.empty()) << reason;
    subscription.reset();  // ends its thread promptly
  } else {
    EXPECT_FALSE(reason.empty());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
}

}  // namespace
}  // namespace veltrano::platform
