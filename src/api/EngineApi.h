// The engine interface for host programs: the seven functions that libveltrano exports, here on
// UTF-8 strings (engine/exports.cpp converts from and to UTF-16), and the hooks through which
// the connect, teardown and statistics workers plug into it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/EngineState.h"
#include "platform/MessageSink.h"

namespace veltrano {

// Runs the connect sequence on the caller's thread; returns request.result (0 success) and
// leaves its failure text in request.message.
using ConnectWorker = std::function<uint32_t(ConnectRequest& request)>;
// Tears a tunnel down synchronously.
using DisconnectWorker = std::function<void(DisconnectRequest& request)>;
// Body of the statistics thread; its exit code is 2 when the tunnel was lost (the monitor then
// reconnects), 0 otherwise. It ends when the loop-stop event is set.
using StatisticsLoop = std::function<uint32_t(std::atomic<uint32_t>* mode)>;
// The tunnel's byte counters for CheckStatus; false when they could not be read.
using CountersSource = std::function<bool(int64_t& sent, int64_t& received)>;

struct EngineHooks {
  ConnectWorker connect;                 // none: Connect ends with 50 "not available"
  DisconnectWorker disconnect;           // none: only the statistics thread is waited for
  StatisticsLoop statistics;             // none: the thread waits for the loop-stop event
  CountersSource counters;               // none: CheckStatus answers 0
  std::function<void()> flush_dns;       // after a successful connect
  std::function<void()> hang_up_dialer;  // Disconnect during a connect in the dialer modes
};

// Installs the workers and returns the previous set. Init fills every hook left empty with the
// product's own (connect sequence, dialer hang-up, DNS flush); tests install theirs before or
// after it. Call while no engine function runs.
EngineHooks SetEngineHooks(EngineHooks hooks);

// Where the engine interface's threads report tunnel events (WM_USER+6 and the others); null
// (the default) means no window, as for a host of the exports. An in-process host such as the
// command-line client installs its own. The sink must outlive the engine's threads.
void SetEngineNotifySink(MessageSink* sink);
MessageSink* EngineNotifySink();

// How long Disconnect and Exit wait for the monitor thread before they let it go on alone.
inline constexpr std::chrono::milliseconds kMonitorJoinBound{15000};
// How long the disconnect worker waits for the statistics thread.
inline constexpr std::chrono::milliseconds kStatisticsJoinBound{10000};

// 1 ready, 0 failed. Null arguments keep the defaults: the program's own numbered texts and the
// log "clientUI.log" in the data directory.
int32_t Init(const std::optional<std::string>& log_file_path,
             const std::optional<std::string>& message_module);
// Stops the engine's threads, then forgets the initialisation.
void Exit();

// Signs the user in with a password; on success the session token is stored for Connect.
// `message` receives the failure text (empty on success); null gives 87.
uint32_t ValidateUser(const std::string& customer_id, const std::string& user_name,
                      const std::string& password, std::string* message);
uint32_t Connect(std::string* message);
uint32_t Disconnect(std::string* message);
int32_t GetConnectionStep();
int32_t CheckStatus(int64_t* bytes_sent, int64_t* bytes_received);

// The monitor thread's body. After a lost tunnel it runs the reconnect routine; after an
// orchestrator-ordered reconnect or mode switch the same with that reason; after a kick-off or a
// rejected token it tears the tunnel down (the orchestrator told) and forgets the token.
uint32_t MonitorThreadBody();
// Tears down the old tunnel (disconnect reason `disconnect_reason`) and connects again until a
// connect succeeds, a disconnect stops it, or the result cannot recover; failed attempts back
// off from 1 s, doubling, up to 30 s.
void ReconnectRoutine(int32_t disconnect_reason = 5, int32_t connect_reason = 0);

}  // namespace veltrano
