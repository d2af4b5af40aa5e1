/*
 * Keeps at most one waiting browser sign-in in a process-wide slot guarded by one mutex. An
 * attempt registers its slot when constructed, and Wait blocks on that slot's condition variable.
 * DeliverBrowserRedirect, fed by the instance-channel listener, fills the slot when the URL is a
 * redirect carrying the attempt's state. A slot ends once, as received or cancelled, and neither
 * flag is cleared afterwards, so a late or repeated redirect is dropped.
 */
#include "auth/BrowserRedirect.h"

#include <strings.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "foundation/Logging.h"
#include "foundation/TextUtils.h"
#include "platform/Platform.h"

namespace veltrano {

// Shared between the attempt and g_waiting. Every field is read and written under g_waiting_mutex,
// and `changed` is notified whenever received or cancelled becomes true.
struct BrowserRedirectAttempt::Slot {
  std::string state_key;
  std::string state;
  bool received = false;
  bool cancelled = false;
  std::string redirect;
  std::condition_variable changed;
};

namespace {

std::mutex g_waiting_mutex;
std::shared_ptr<BrowserRedirectAttempt::Slot> g_waiting;  // guarded by g_waiting_mutex
// The handler of plain second starts that made this process the running copy (g_waiting_mutex).
std::function<bool(const std::string&)> g_other_texts;
// Atomic so the limit can be read and set without taking g_waiting_mutex; five minutes in
// milliseconds.
std::atomic<int64_t> g_wait_limit_ms{5 * 60 * 1000};

// Undoes form encoding: '+' becomes a space and '%' with two hex digits becomes that byte, so
// 'a%2Bb+c' gives 'a+b c'. A '%' too near the end, or followed by a non-hex character, stays
// literal.
std::string Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
               HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += c;  // a malformed escape stays as it is
    }
  }
  return out;
}

// Calls `visit(name, value)` for each query parameter until it returns true.
template <typename Visit>
bool VisitQuery(const std::string& url, Visit visit) {
  size_t question = url.find('?');
  if (question == std::string::npos) return false;
  size_t end = url.find('#', question);
  std::string_view query(url);
  // Keeps the text between '?' and '#' or the end: for 'x?a=1#f', question is 1 and end is 5,
  // giving length 3 and 'a=1'.
  query = query.substr(question + 1, (end == std::string::npos ? url.size() : end) - question - 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string name = Decode(part.substr(0, eq));
    // A part without '=' yields its name with an empty value, so FindQueryValue cannot tell it
    // from an absent key; HasQueryKey can.
    std::string value = eq == std::string_view::npos ? std::string() : Decode(part.substr(eq + 1));
    if (visit(name, value)) return true;
  }
  return false;
}

}  // namespace

std::string FindQueryValue(const std::string& url, const std::string& key) {
  std::string found;
  if (key.empty()) return found;
  VisitQuery(url, [&](const std::string& name, const std::string& value) {
    if (name != key) return false;
    found = value;
    return true;
  });
  return found;
}

bool HasQueryKey(const std::string& url, const std::string& key) {
  return !key.empty() &&
         VisitQuery(url, [&](const std::string& name, const std::string&) { return name == key; });
}

bool IsBrowserRedirect(const std::string& text) {
  const size_t n = sizeof(kRedirectUri) - 1;
  // The whole prefix is compared without case, and the next character must end it or start a path,
  // query or fragment, so extra letters straight after it are rejected.
  if (text.size() < n || strncasecmp(text.c_str(), kRedirectUri, n) != 0) return false;
  return text.size() == n || text[n] == '?' || text[n] == '/' || text[n] == '#';
}

std::chrono::milliseconds BrowserRedirectWaitLimit() {
  return std::chrono::milliseconds(g_wait_limit_ms.load());
}

void SetBrowserRedirectWaitLimit(std::chrono::milliseconds limit) {
  g_wait_limit_ms = limit.count();
}

BrowserRedirectAttempt::BrowserRedirectAttempt(std::string state_key, std::string state)
    : slot_(std::make_shared<Slot>()) {
  slot_->state_key = std::move(state_key);
  slot_->state = std::move(state);
  std::lock_guard lock(g_waiting_mutex);
  if (g_waiting && !g_waiting->received && !g_waiting->cancelled) {
    // The user started again: the older browser tab can no longer complete a sign-in.
    g_waiting->cancelled = true;
    g_waiting->changed.notify_all();
  }
  g_waiting = slot_;
}

BrowserRedirectAttempt::~BrowserRedirectAttempt() {
  std::lock_guard lock(g_waiting_mutex);
  // Clears the registration only if no newer attempt has replaced it, so destroying an older
  // attempt never ends a newer one's wait.
  if (g_waiting == slot_) g_waiting.reset();
}

RedirectWaitResult BrowserRedirectAttempt::Wait(std::chrono::milliseconds limit,
                                                std::string* redirect) {
  std::unique_lock lock(g_waiting_mutex);
  // The predicate makes a redirect delivered before Wait return at once and absorbs spurious
  // wakeups; the mutex is released while waiting.
  slot_->changed.wait_for(lock, limit, [this] { return slot_->received || slot_->cancelled; });
  if (slot_->received) {
    if (redirect) *redirect = slot_->redirect;
    return RedirectWaitResult::kReceived;
  }
  if (slot_->cancelled) return RedirectWaitResult::kCancelled;
  // Marking the slot cancelled on timeout makes DeliverBrowserRedirect drop a redirect that
  // arrives later, and makes a second Wait return kCancelled.
  slot_->cancelled = true;  // too late from now on
  return RedirectWaitResult::kTimedOut;
}

bool DeliverBrowserRedirect(const std::string& url) {
  std::lock_guard lock(g_waiting_mutex);
  const auto& slot = g_waiting;
  if (!slot || slot->received || slot->cancelled) {
    WriteLog("Browser redirect dropped: no sign-in is waiting for it", kLogWarn);
    return false;
  }
  if (!IsBrowserRedirect(url)) {
    WriteLog("Browser redirect dropped: not a redirect to this client", kLogWarn);
    return false;
  }
  // FindQueryValue returns empty for a missing parameter, so without the empty-state check an
  // attempt with an empty state would take any redirect lacking the key.
  if (slot->state.empty() || FindQueryValue(url, slot->state_key) != slot->state) {
    WriteLog("Browser redirect dropped: its state does not belong to the waiting sign-in",
             kLogWarn);
    return false;
  }
  slot->received = true;
  slot->redirect = url;
  slot->changed.notify_all();
  return true;
}

void CancelBrowserRedirectWait() {
  std::lock_guard lock(g_waiting_mutex);
  if (g_waiting && !g_waiting->received) {
    g_waiting->cancelled = true;
    g_waiting->changed.notify_all();
  }
}

bool BrowserRedirectWaiting() {
  std::lock_guard lock(g_waiting_mutex);
  return g_waiting && !g_waiting->received && !g_waiting->cancelled;
}

platform::InstanceChannel::ListenResult ListenForSecondCopies(
    std::function<bool(const std::string&)> other, std::string* error) {
  // Stored only when given, so a later call without a handler keeps the one
  // ListenAgainForSecondCopies reuses.
  if (other) {
    std::lock_guard lock(g_waiting_mutex);
    g_other_texts = other;
  }
  platform::InstanceChannel* channel = platform::CurrentPlatform().instance_channel;
  return channel->Listen(
      [other = std::move(other)](const std::string& text) {
        if (IsBrowserRedirect(text)) {
          const bool taken = DeliverBrowserRedirect(text);
          // The window the user returns to comes to the front, whatever became of the redirect.
          if (other) other(text);
          return taken;
        }
        return other ? other(text) : false;
      },
      error);
}

platform::InstanceChannel::ListenResult ListenAgainForSecondCopies(std::string* error) {
  std::function<bool(const std::string&)> other;
  {
    std::lock_guard lock(g_waiting_mutex);
    // Copied under the lock, then passed on without it, because ListenForSecondCopies takes
    // g_waiting_mutex itself when storing the handler.
    other = g_other_texts;
  }
  return ListenForSecondCopies(std::move(other), error);
}

}  // namespace veltrano
