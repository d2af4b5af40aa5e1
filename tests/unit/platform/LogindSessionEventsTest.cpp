// The login manager subscription where there may be no system bus: it either works or says why,
// and neither path hangs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "platform/linux/LogindSessionEvents.h"

namespace veltrano::platform {
namespace {

using testing::ScopedEnv;

using namespace std::chrono_literals;

// The system bus address points at a socket that cannot exist. Subscribe must return null with a
// reason starting "no system bus", and within 2 s.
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

// Whatever this machine offers, a subscription comes with an empty reason and a failure with a
// non-empty one, and neither path takes 12 s.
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

// A login manager of the test's own on a private bus (dbus-daemon started for the test): it owns
// "org.freedesktop.login1", answers GetSession and GetSessionByPID with one session, and sends
// that session's signals when asked. sd-bus is not thread-safe, so only its thread touches it.
class FakeLoginManager {
 public:
  // Every session lookup answers with this path, and the signals are sent from it.
  static constexpr char kSessionPath[] = "/org/freedesktop/login1/session/c7";

  // Run checks stop_ on each pass and waits at most 20 ms per pass, so the join returns quickly.
  // The bus is closed only after the thread that uses it has ended.
  ~FakeLoginManager() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
  }

  // Connects as a client, registers both lookup methods and takes the login1 name before any
  // thread exists. On failure nothing is left to join.
  bool Start(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
      return false;
    // Both methods share one answer, which ignores its argument. UNPRIVILEGED lets any peer call
    // them.
    static const sd_bus_vtable kManager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetSession", "s", "o", &FakeLoginManager::AnswerSession,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetSessionByPID", "u", "o", &FakeLoginManager::AnswerSession,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", kManager, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0)
      return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // The session's PropertiesChanged with one boolean property of `interface`.
  void SendPropertyChange(const std::string& interface, const std::string& name, bool value) {
    // Captures by copy because the lambda runs later on the bus thread. The signature is the
    // interface name, one dictionary entry mapping name to a boolean variant, and an empty
    // invalidated list. The bool is passed as int because sd-bus reads "b" that way through
    // varargs.
    Queue([=](sd_bus* bus) {
      sd_bus_message* m = nullptr;
      if (sd_bus_message_new_signal(bus, &m, kSessionPath, "org.freedesktop.DBus.Properties",
                                    "PropertiesChanged") >= 0 &&
          sd_bus_message_append(m, "sa{sv}as", interface.c_str(), 1, name.c_str(), "b",
                                static_cast<int>(value), 0) >= 0)
        sd_bus_send(bus, m, nullptr);
      sd_bus_message_unref(m);
    });
  }
  void SendUnlock() {
    Queue([](sd_bus* bus) {
      sd_bus_emit_signal(bus, kSessionPath, "org.freedesktop.login1.Session", "Unlock", "");
    });
  }

 private:
  static int AnswerSession(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "o", kSessionPath);
  }

  // The queue is the only state the test thread shares with the bus thread, and the mutex guards
  // it.
  void Queue(std::function<void(sd_bus*)> send) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(send));
  }

  // Each pass first handles every pending incoming message, answering method calls, until nothing
  // is left. It then swaps the queued sends out under the lock, runs them outside it, flushes, and
  // waits up to 20 ms.
  void Run() {
    while (!stop_) {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      std::vector<std::function<void(sd_bus*)>> sends;
      {
        std::lock_guard lock(mutex_);
        sends.swap(queue_);
      }
      for (auto& send : sends) send(bus_);
      sd_bus_flush(bus_);
      sd_bus_wait(bus_, 20000);  // microseconds
    }
  }

  sd_bus* bus_ = nullptr;
  std::thread thread_;
  // Atomic because the destructor sets it on the test thread while Run reads it.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::function<void(sd_bus*)>> queue_;
};

// The unlock comes from the session's "LockedHint" turning false; logind's Unlock signal (a
// request to the screen lockers) counts too. Nothing else does.
TEST(LogindSessionEventsTest, UnlockFollowsTheSessionsLockedHint) {
  testing::TempDir dir;
  // The private bus listens on a socket in the temp folder and allows everyone to own names and
  // send anything, so the fake can take org.freedesktop.login1.
  testing::WriteFileBytes(dir.File("bus.conf"), R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=)" + dir.File("bus") + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)");
  std::string address;
  const pid_t daemon = testing::SpawnAndReadFirstLine(
      {"/usr/bin/dbus-daemon", "--config-file=" + dir.File("bus.conf"), "--nofork", "--nopidfile",
       "--print-address"},
      5000, &address);
  ASSERT_GT(daemon, 0) << "dbus-daemon could not be started";
  ASSERT_FALSE(address.empty()) << "dbus-daemon printed no address";
  while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();

  {
    FakeLoginManager logind;
    ASSERT_TRUE(logind.Start(address));
    // Points the subscription at the private bus. The session id c7 matches kSessionPath.
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", address.c_str());
    ScopedEnv session("XDG_SESSION_ID", "c7");

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<SessionEvent> seen;
    LogindSessionEvents events;
    std::string reason;
    auto subscription = events.Subscribe(
        [&](SessionEvent event) {
          std::lock_guard lock(mutex);
          seen.push_back(event);
          cv.notify_all();
        },
        &reason);
    ASSERT_NE(subscription, nullptr) << reason;

    // Of these five signals, only the Session LockedHint turning false and the Unlock signal
    // should count, so exactly two Unlock events are expected.
    logind.SendPropertyChange("org.freedesktop.login1.Session", "LockedHint", true);  // locked
    logind.SendPropertyChange("org.freedesktop.login1.Session", "IdleHint", false);
    logind.SendPropertyChange("org.freedesktop.login1.User", "LockedHint", false);
    logind.SendPropertyChange("org.freedesktop.login1.Session", "LockedHint", false);  // unlocked
    logind.SendUnlock();
    std::unique_lock lock(mutex);
    // Waits for the two expected events. The pause after it leaves time for a wrong third event to
    // show up.
    EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return seen.size() >= 2; }));
    lock.unlock();
    std::this_thread::sleep_for(200ms);  // room for a wrong third event
    lock.lock();
    EXPECT_EQ(seen, (std::vector<SessionEvent>{SessionEvent::Unlock, SessionEvent::Unlock}));
  }
  // The inner block ends the subscription and the fake manager before the daemon they talk to is
  // stopped.
  EXPECT_TRUE(testing::StopChild(daemon, 5000, "dbus-daemon"));
}

}  // namespace
}  // namespace veltrano::platform
