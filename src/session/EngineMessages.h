// Private messages (WM_USER+n) that engine threads post or send to the main window, and the
// tunnel event codes carried by WM_USER+6.
#pragma once

#include <cstdint>

#include "platform/MessageSink.h"

namespace veltrano {

// wParam: result code (0 = tunnel up). lParam: 0, or the transport code / HTTP status of a
// failed filter download; an orchestrator error text travels as the message's text (sent).
inline constexpr uint32_t kWmConnectResult = kWmUser + 3;
// wParam: a tunnel event code (below).
inline constexpr uint32_t kWmTunnelEvent = kWmUser + 6;
// wParam: disconnect reason. A disconnect worker finished and no orchestrator action took over.
inline constexpr uint32_t kWmDisconnectDone = kWmUser + 13;
// wParam: end-of-session reason. The window restarts or exits.
inline constexpr uint32_t kWmSessionEnded = kWmUser + 14;
// wParam: kHotspotActive or kHotspotInactive.
inline constexpr uint32_t kWmHotspotState = kWmUser + 19;
// The system's network connectivity changed.
inline constexpr uint32_t kWmConnectivityChanged = kWmUser + 32;

inline constexpr uint64_t kHotspotActive = 4;
inline constexpr uint64_t kHotspotInactive = 5;

// Tunnel event codes (wParam of kWmTunnelEvent). Heartbeats rejected with HTTP 401 carry the
// result codes 24532, 24533, 24552 and 24564 (ResultCodes.h) instead.
enum TunnelEvent : uint32_t {
  kTunnelCounters = 0,           // text "sent,received"; sent synchronously
  kTunnelLost = 2,               // lParam 0, or the system error of the interface-table query
  kTunnelCountersStalled = 3,    // counters while the datapath reports a stalled state; sent
  kTunnelSwitchMode = 4,         // the orchestrator asks for another connection mode
  kTunnelAdapterChanged = 5,     // the client's adapter changed its index or address
  kTunnelKickOff = 6,            // action 1; lParam 1 when no reason text was given
  kTunnelReconnectOrdered = 7,   // action 4; lParam 1 when no reason text was given
  kTunnelCancelSwitch = 8,       // action 5
  kTunnelDisconnectKickOff = 9,  // a disconnect notification's answer carried action 1
};

}  // namespace veltrano
