/*
 * Turns engine state and notifications into terminal text. StepName and FormatElapsed label the
 * periodic status line, and FormatRates turns two byte-counter readings into bit rates through
 * FormatTrafficRate. SessionEventPrinter is the engine's message sink: Post and Send both go
 * through Show, which maps tunnel, connect, disconnect and hotspot messages to an indented "  * "
 * line and drops counter updates and any other message. It also remembers the text of the events
 * that end a session, behind the same mutex that guards the stream, so engine threads can report
 * while the main loop reads LastSessionEvent.
 */
#include "cli/SessionView.h"

#include <cstdio>

#include "foundation/TextUtils.h"
#include "session/EngineMessages.h"
#include "session/ResultCodes.h"

namespace veltrano::cli {

const char* StepName(int32_t step) {
  switch (step) {
    case 0:
      return "Disconnected";
    case 1:
      return "Connected";
    case 2:
      return "Connecting";
    case 3:
      return "Disconnecting";
    default:
      return "unknown";
  }
}

std::string FormatElapsed(std::chrono::seconds elapsed) {
  // Negative durations clamp to zero. For example, 43449 s gives 43449/3600 = 12 hours, 43449/60 %
  // 60 = 4 minutes and 43449 % 60 = 9 seconds, printed as "12:04:09".
  const long long total = elapsed.count() < 0 ? 0 : elapsed.count();
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                total % 60);
  return text;
}

namespace {

// Converts a byte delta into bits per second as delta * 8 * 1000 / interval in ms. For example,
// 250000 bytes over 2000 ms gives 1000000 bits/s, which FormatTrafficRate turns into a number and
// fills `unit`. An unchanged or falling counter, or a zero interval, gives 0.
std::string Rate(int64_t before, int64_t now, std::chrono::milliseconds interval) {
  uint64_t bits = 0;
  // A counter that went backwards belongs to a new tunnel: no rate for this interval.
  if (now > before && interval.count() > 0)
    bits = static_cast<uint64_t>(now - before) * 8 * 1000 / static_cast<uint64_t>(interval.count());
  std::string unit;
  std::string number = FormatTrafficRate(bits, unit);
  return number + " " + unit;
}

}  // namespace

std::string FormatRates(int64_t sent_before, int64_t received_before, int64_t sent_now,
                        int64_t received_now, std::chrono::milliseconds interval) {
  return "up " + Rate(sent_before, sent_now, interval) + ", down " +
         Rate(received_before, received_now, interval);
}

void SessionEventPrinter::Post(uint32_t message, uint64_t wparam, int64_t lparam,
                               std::string text) {
  Show(message, wparam, lparam, text);
}

int64_t SessionEventPrinter::Send(uint32_t message, uint64_t wparam, int64_t lparam,
                                  std::string text) {
  Show(message, wparam, lparam, text);
  // Send answers 0 for every message, including the ones Show ignores.
  return 0;
}

std::string SessionEventPrinter::LastSessionEvent() const {
  std::lock_guard lock(mutex_);
  return last_session_event_;
}

// Any tunnel wparam outside the named cases is reported as a rejected session token and counts as
// ending the session, like a kick-off, a reconnect order or a kick-off at disconnect.
void SessionEventPrinter::Show(uint32_t message, uint64_t wparam, int64_t lparam,
                               const std::string& text) {
  std::string line;
  bool ends_session = false;
  if (message == kWmTunnelEvent) {
    switch (wparam) {
      case kTunnelCounters:
      case kTunnelCountersStalled:
        return;  // the rate line shows them
      case kTunnelLost:
        line = "tunnel lost";
        break;
      case kTunnelSwitchMode:
        line = "orchestrator: switch the connection mode";
        break;
      case kTunnelAdapterChanged:
        line = "the tunnel adapter changed its address";
        break;
      case kTunnelKickOff:
        line = "orchestrator: session ended (kicked off)";
        ends_session = true;
        break;
      case kTunnelReconnectOrdered:
        line = "orchestrator: reconnect";
        ends_session = true;
        break;
      case kTunnelCancelSwitch:
        line = "orchestrator: mode switch cancelled";
        break;
      case kTunnelDisconnectKickOff:
        line = "orchestrator: session ended at disconnect";
        ends_session = true;
        break;
      default:
        line = "orchestrator rejected the session token (" + std::to_string(wparam) + ")";
        ends_session = true;
        break;
    }
    // The event text is appended only to kick-off and reconnect events, and only when lparam is 0
    // and the text is not empty.
    if ((wparam == kTunnelKickOff || wparam == kTunnelReconnectOrdered) && lparam == 0 &&
        !text.empty())
      line += ": " + text;
  } else if (message == kWmConnectResult) {
    line = "connect result " + std::to_string(wparam) + (text.empty() ? "" : " " + text);
  } else if (message == kWmDisconnectDone) {
    line = "disconnected (reason " + std::to_string(wparam) + ")";
  } else if (message == kWmHotspotState) {
    // Every wparam other than kHotspotActive reads as "hotspot off".
    line = wparam == kHotspotActive ? "hotspot on" : "hotspot off";
  } else {
    return;
  }
  // One lock covers both the remembered event and the write, so lines from different engine
  // threads do not interleave and LastSessionEvent never sees a half-written string.
  std::lock_guard lock(mutex_);
  if (ends_session) last_session_event_ = line;
  out_ << "  * " << line << "\n" << std::flush;
}

}  // namespace veltrano::cli
