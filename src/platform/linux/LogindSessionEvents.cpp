/*
 * Reports sleep, resume and unlock by listening to logind on the system bus through sd-bus.
 * Subscribe opens a system-bus connection, checks that logind owns its name, finds this process's
 * session path, then gives the bus and a wake eventfd to a LogindSubscription. That object adds
 * the signal matches and only afterwards starts its thread. From then on only that thread runs
 * sd_bus_process, so the handler is called there, and it polls the bus descriptor together with
 * the eventfd that the destructor writes to stop it.
 */
#include "platform/linux/LogindSessionEvents.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace veltrano::platform {

namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kManagerPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
constexpr char kSession[] = "org.freedesktop.login1.Session";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
// A login manager that does not answer must not hold the caller up for sd-bus's 25 s.
constexpr uint64_t kCallTimeoutUsec = 5 * 1000 * 1000;

// sd-bus calls and errno-style failures give negative codes, so the sign is flipped for strerror:
// r = -ENOENT puts strerror(ENOENT) after the colon.
std::string ErrorText(const char* what, int r) {
  return std::string(what) + ": " + std::strerror(-r);
}

// The object path of this process's session, or empty.
std::string SessionPath(sd_bus* bus) {
  // The session id from the environment is tried first. When it is unset, empty or rejected, the
  // session holding this process's pid is looked up instead.
  const char* id = std::getenv("XDG_SESSION_ID");
  sd_bus_message* reply = nullptr;
  int r = -1;
  if (id && *id)
    r = sd_bus_call_method(bus, kLogind, kManagerPath, kManager, "GetSession", nullptr, &reply, "s",
                           id);
  if (r < 0) {
    sd_bus_message_unref(reply);
    reply = nullptr;
    r = sd_bus_call_method(bus, kLogind, kManagerPath, kManager, "GetSessionByPID", nullptr, &reply,
                           "u", static_cast<uint32_t>(getpid()));
  }
  std::string path;
  const char* text = nullptr;
  // The path is kept only when a call succeeded and its reply reads as an object path. Any failure
  // gives empty, which leaves the subscription with sleep and resume alone.
  if (r >= 0 && sd_bus_message_read(reply, "o", &text) >= 0 && text) path = text;
  sd_bus_message_unref(reply);
  return path;
}

class LogindSubscription : public Subscription {
 public:
  LogindSubscription(sd_bus* bus, int wake, std::function<void(SessionEvent)> handler)
      : bus_(bus), wake_(wake), handler_(std::move(handler)) {}

  // The write makes the thread's poll return and Run exit. Joining before the slots and the bus
  // are released means no callback can run while they are being freed.
  ~LogindSubscription() override {
    uint64_t one = 1;
    ssize_t ignored = write(wake_, &one, sizeof(one));
    (void)ignored;
    if (thread_.joinable()) thread_.join();
    sd_bus_slot_unref(sleep_slot_);
    sd_bus_slot_unref(unlock_slot_);
    sd_bus_slot_unref(locked_hint_slot_);
    sd_bus_flush_close_unref(bus_);
    close(wake_);
  }

  // Adds the matches; false with a reason when the bus refuses them.
  bool Match(const std::string& session_path, std::string* reason) {
    int r = sd_bus_match_signal(bus_, &sleep_slot_, kLogind, kManagerPath, kManager,
                                "PrepareForSleep", &LogindSubscription::OnSleep, this);
    if (r < 0) {
      *reason = ErrorText("cannot watch PrepareForSleep", r);
      return false;
    }
    // The session's signals need its object path, so they are watched only when one was found.
    // PrepareForSleep above comes from the manager object and is watched in every case.
    if (!session_path.empty()) {
      // The session's "LockedHint" turning false is the unlock: screen lockers report it
      // when the user has unlocked. The Unlock signal is logind asking the lockers to unlock;
      // it is kept as a second source.
      r = sd_bus_match_signal(bus_, &locked_hint_slot_, kLogind, session_path.c_str(), kProperties,
                              "PropertiesChanged", &LogindSubscription::OnPropertiesChanged, this);
      if (r < 0) {
        *reason = ErrorText("cannot watch the session's properties", r);
        return false;
      }
      r = sd_bus_match_signal(bus_, &unlock_slot_, kLogind, session_path.c_str(), kSession,
                              "Unlock", &LogindSubscription::OnUnlock, this);
      if (r < 0) {
        *reason = ErrorText("cannot watch Unlock", r);
        return false;
      }
    }
    return true;
  }

  void StartThread() {
    thread_ = std::thread([this] { Run(); });
  }

 private:
  // PrepareForSleep carries one boolean: true just before suspend, false after resume. A message
  // that does not read as a boolean gives no event.
  static int OnSleep(sd_bus_message* message, void* user, sd_bus_error*) {
    int going_to_sleep = 0;
    if (sd_bus_message_read(message, "b", &going_to_sleep) < 0) return 0;
    static_cast<LogindSubscription*>(user)->handler_(going_to_sleep ? SessionEvent::Suspend
                                                                    : SessionEvent::Resume);
    return 0;
  }

  static int OnUnlock(sd_bus_message*, void* user, sd_bus_error*) {
    static_cast<LogindSubscription*>(user)->handler_(SessionEvent::Unlock);
    return 0;
  }

  // PropertiesChanged (interface, changed {name: value}, invalidated names) of the session:
  // "LockedHint" false among the changed values is an unlock.
  static int OnPropertiesChanged(sd_bus_message* message, void* user, sd_bus_error*) {
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0 || !interface ||
        std::strcmp(interface, kSession) != 0)
      return 0;
    if (sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return 0;
    bool unlocked = false;
    // Each {name: variant} entry is entered, read and left in turn. Any read error abandons the
    // whole message without reporting anything.
    while (sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
      const char* name = nullptr;
      if (sd_bus_message_read(message, "s", &name) < 0) return 0;
      if (name && std::strcmp(name, "LockedHint") == 0) {
        int locked = 1;
        if (sd_bus_message_read(message, "v", "b", &locked) < 0) return 0;
        unlocked = locked == 0;
      } else if (sd_bus_message_skip(message, "v") < 0) {
        return 0;
      }
      if (sd_bus_message_exit_container(message) < 0) return 0;
    }
    // At most one Unlock is reported per signal, after every entry has been read. None is reported
    // when LockedHint became true or was not among the changes.
    if (unlocked) static_cast<LogindSubscription*>(user)->handler_(SessionEvent::Unlock);
    return 0;
  }

  void Run() {
    while (true) {
      int r;
      do {
        r = sd_bus_process(bus_, nullptr);
      } while (r > 0);
      if (r < 0) return;  // the bus went away: no more events

      int timeout_ms = -1;
      uint64_t until = 0;
      if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t now_usec = static_cast<uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        // The absolute deadline is turned into whole milliseconds, rounded up so that poll does
        // not wake early and spin: until 1,000,500 usec with now 1,000,000 usec gives (500 + 999)
        // / 1000 = 1 ms.
        timeout_ms = until <= now_usec ? 0 : static_cast<int>((until - now_usec + 999) / 1000);
      }
      int events = sd_bus_get_events(bus_);
      if (events < 0) return;
      pollfd p[2] = {{sd_bus_get_fd(bus_), static_cast<short>(events), 0}, {wake_, POLLIN, 0}};
      r = poll(p, 2, timeout_ms);
      if (r < 0 && errno != EINTR) return;
      // The eventfd is never read, so once the destructor has written to it this stays set and the
      // thread ends.
      if (p[1].revents) return;
    }
  }

  sd_bus* bus_;
  int wake_;
  std::function<void(SessionEvent)> handler_;
  sd_bus_slot* sleep_slot_ = nullptr;
  sd_bus_slot* unlock_slot_ = nullptr;
  sd_bus_slot* locked_hint_slot_ = nullptr;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Subscription> LogindSessionEvents::Subscribe(
    std::function<void(SessionEvent)> handler, std::string* reason) {
  std::string why;
  std::string& out = reason ? *reason : why;
  out.clear();

  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) {
    out = ErrorText("no system bus", r);
    return nullptr;
  }
  // This bounds every method call on the connection, including the NameHasOwner query and the
  // session lookups below.
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);

  // Is anyone there to send the signals?
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // Asking the bus daemon separates a bus that does not answer from a bus without a login manager.
  r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", kLogind);
  int has_owner = 0;
  if (r >= 0) r = sd_bus_message_read(reply, "b", &has_owner);
  sd_bus_message_unref(reply);
  if (r < 0) {
    out = std::string("the system bus does not answer: ") +
          (error.message ? error.message : std::strerror(-r));
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  sd_bus_error_free(&error);
  if (!has_owner) {
    out = "no login manager on the system bus";
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }

  const std::string session_path = SessionPath(bus);
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    out = ErrorText("eventfd", -errno);
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  auto subscription = std::make_unique<LogindSubscription>(bus, wake, std::move(handler));
  // When a match is refused, the returned unique_ptr is dropped. Its destructor closes the bus and
  // the eventfd; no thread was started, so nothing is joined.
  if (!subscription->Match(session_path, &out)) return nullptr;
  // The thread starts only after Match, so the bus is used by one thread at a time.
  subscription->StartThread();
  return subscription;
}

}  // namespace veltrano::platform
