/*
 * Implements the engine's shared primitives: Windows-style events on a mutex and condition
 * variable, a process-wide generation counter that every event Set advances so one waiter can
 * watch several events, suspended-start threads whose state lives in a block the thread body also
 * holds, and the lazily created EngineState with its lock-guarded thread handles. An EngineThread
 * runs its body only after Resume, and destroying the handle before that cancels the body. A
 * waiter on several events reads EngineEventGeneration first, checks each event, then calls
 * WaitForEngineEventChange with the value it read.
 */
#include "engine/EngineState.h"

#include <system_error>

namespace veltrano {

// A value outside the enum still converts, because ConnectionMode has a fixed underlying type, and
// falls through the switch: 7 gives "unknown".
const char* ConnectionModeName(uint32_t mode) {
  switch (static_cast<ConnectionMode>(mode)) {
    case ConnectionMode::Native:
      return "NATIVE";
    case ConnectionMode::Vcpe:
      return "VCPE";
    case ConnectionMode::Dcpe:
      return "DCPE";
    case ConnectionMode::Intranet:
      return "intranet";
  }
  return "unknown";
}

// Only 1 (Vcpe) and 2 (Dcpe) go through the dialer; 0, 3 and every other value give false.
bool IsDialerMode(uint32_t mode) {
  return mode == static_cast<uint32_t>(ConnectionMode::Vcpe) ||
         mode == static_cast<uint32_t>(ConnectionMode::Dcpe);
}

// ---- EngineEvent ----

namespace {

std::mutex g_generation_mutex;
std::condition_variable g_generation_cv;
uint64_t g_generation = 0;

void AdvanceEngineEventGeneration() {
  {
    std::lock_guard lock(g_generation_mutex);
    // The increment happens under the lock so that a waiter cannot read it between checking its
    // predicate and going to sleep.
    ++g_generation;
  }
  g_generation_cv.notify_all();
}

}  // namespace

uint64_t EngineEventGeneration() {
  std::lock_guard lock(g_generation_mutex);
  return g_generation;
}

bool WaitForEngineEventChange(uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_generation_mutex);
  // The predicate is checked before sleeping, so a Set made after `seen` was read returns true at
  // once, and spurious wakeups are absorbed. The result is false only when the timeout passes with
  // the generation still equal to `seen`.
  return g_generation_cv.wait_for(lock, timeout, [seen] { return g_generation != seen; });
}

void EngineEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  // An auto-reset event is consumed by one Wait, so waking one waiter is enough. A manual-reset
  // event stays set, so all waiters are woken.
  if (kind_ == Kind::AutoReset)
    cv_.notify_one();
  else
    cv_.notify_all();
  // The generation moves after the event's own flag is set, so a multi-event waiter woken by the
  // change finds this event set when it checks.
  AdvanceEngineEventGeneration();
}

void EngineEvent::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool EngineEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool EngineEvent::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [this] { return set_; })) return false;
  // The flag is cleared under the same lock the predicate was checked under, so only one waiter of
  // an auto-reset event returns true for each Set.
  if (kind_ == Kind::AutoReset) set_ = false;
  return true;
}

// ---- EngineThread ----

std::shared_ptr<EngineThread> EngineThread::Create(std::function<uint32_t()> body,
                                                   uint32_t* error) {
  // Zeroed first so that a caller reading *error after a successful create sees 0.
  if (error) *error = 0;
  // Plain new is used because the constructor is private and std::make_shared cannot reach it.
  std::shared_ptr<EngineThread> thread(new EngineThread());
  // The body owns its share of the state: a released thread may outlive the handle.
  auto shared = thread->shared_;
  try {
    thread->thread_ = std::thread([shared, body = std::move(body)]() {
      {
        std::unique_lock lock(shared->mutex);
        // The new thread sleeps here until Resume or the destructor sets `resumed`, so the handle
        // can be published before the body starts.
        shared->cv.wait(lock, [&] { return shared->resumed; });
      }
      // A cancelled or empty body is skipped, and the exit code is then 0.
      uint32_t code = body && !shared->cancelled ? body() : 0;
      {
        std::lock_guard lock(shared->mutex);
        shared->exit_code = code;
        shared->finished = true;
      }
      shared->cv.notify_all();
    });
  } catch (const std::system_error& e) {
    // std::thread reports a creation failure by throwing std::system_error; its code value becomes
    // *error.
    if (error) *error = static_cast<uint32_t>(e.code().value());
    return nullptr;
  }
  return thread;
}

EngineThread::~EngineThread() {
  if (!thread_.joinable()) return;
  {
    // A thread that was never resumed ends without running its body.
    std::lock_guard lock(shared_->mutex);
    // Example: a handle dropped before Resume sets both flags, so the waiting thread wakes, skips
    // its body and finishes with exit code 0.
    if (!shared_->resumed) shared_->cancelled = shared_->resumed = true;
  }
  shared_->cv.notify_all();
  // Only a thread that has already finished, and is not this one, is joined. A cancelled thread
  // that has not yet reached `finished` is detached and ends alone.
  if (thread_.get_id() != std::this_thread::get_id() && !IsRunning()) {
    thread_.join();
    return;
  }
  // Never block in a destructor: a thread still running (or this very thread) goes on alone.
  thread_.detach();
}

void EngineThread::Resume() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->resumed = true;
  }
  shared_->cv.notify_all();
}

bool EngineThread::IsRunning() const {
  std::lock_guard lock(shared_->mutex);
  return !shared_->finished;
}

bool EngineThread::WaitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->cv.wait_for(lock, timeout, [this] { return shared_->finished; });
}

uint32_t EngineThread::ExitCode() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->exit_code;
}

bool EngineThread::Join(std::chrono::milliseconds bound) {
  // join_mutex_ keeps Join and Release from acting on thread_ at the same time.
  std::lock_guard join_lock(join_mutex_);
  // Joining from the thread itself would throw, so that case returns false.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) return false;
  if (!WaitFor(bound)) return false;
  // WaitFor has seen `finished`, so this join returns promptly. The joinable check covers an
  // earlier Join or Release.
  if (thread_.joinable()) thread_.join();
  return true;
}

void EngineThread::Release() {
  std::lock_guard join_lock(join_mutex_);
  if (thread_.joinable()) thread_.detach();
}

// ---- EngineState ----

void EngineState::CreateEvents() {
  // This only clears the six events; the event objects themselves live as long as the state.
  for (EngineEvent* event : {&connection_event, &disconnection_event, &stop_event, &loop_stop_event,
                             &logout_event, &power_event})
    event->Reset();
}

std::shared_ptr<EngineThread> EngineState::StatisticsThread() const {
  std::lock_guard lock(threads_mutex_);
  return statistics_thread_;
}

void EngineState::SetStatisticsThread(std::shared_ptr<EngineThread> thread) {
  std::lock_guard lock(threads_mutex_);
  statistics_thread_ = std::move(thread);
}

void EngineState::ForgetStatisticsThread(const std::shared_ptr<EngineThread>& thread) {
  std::shared_ptr<EngineThread> dropped;  // released outside the lock
  std::lock_guard lock(threads_mutex_);
  // Only the same handle is cleared, so a newer thread set in the meantime stays. Because
  // `dropped` is declared before the guard, it is destroyed after the unlock, which keeps
  // ~EngineThread outside the lock.
  if (statistics_thread_ == thread) dropped = std::move(statistics_thread_);
}

std::shared_ptr<EngineThread> EngineState::MonitorThread() const {
  std::lock_guard lock(threads_mutex_);
  return monitor_thread_;
}

void EngineState::SetMonitorThread(std::shared_ptr<EngineThread> thread) {
  std::lock_guard lock(threads_mutex_);
  monitor_thread_ = std::move(thread);
}

void EngineState::ForgetMonitorThread(const std::shared_ptr<EngineThread>& thread) {
  // Same order as ForgetStatisticsThread: the dropped handle's destructor runs after the unlock.
  std::shared_ptr<EngineThread> dropped;
  std::lock_guard lock(threads_mutex_);
  if (monitor_thread_ == thread) dropped = std::move(monitor_thread_);
}

EngineState& Engine() {
  static EngineState* state = new EngineState();  // lives until the process ends
  return *state;
}

ConnectionStep CurrentConnectionStep() {
  // The step is stored as int32_t in an atomic and converted back here, without the engine lock.
  return static_cast<ConnectionStep>(Engine().connection_step.load());
}

void SetConnectionStep(ConnectionStep step) {
  Engine().connection_step.store(static_cast<int32_t>(step));
}

}  // namespace veltrano
