// The L2TP/IPsec tunnel of the dialer modes (VCPE, DCPE): the private phonebook entry "ZORVIK"
// with its pre-shared key, the synchronous dial and its report, the hang-up, the removal of a
// connection left by an earlier run, and the routes around the tunnel, which the helper
// service's route object installs and removes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/EngineState.h"
#include "platform/Dialer.h"

namespace veltrano {

class MessageSink;

inline constexpr char kDialEntryName[] = "ZORVIK";
inline constexpr char kPhonebookFileName[] = "ras.pbk";

// Route operations of the helper service.
inline constexpr int32_t kRouteOperationApply = 131;
inline constexpr int32_t kRouteOperationRemove = 132;

// HRESULTs of a failed route application that the main window explains on their own.
inline constexpr int32_t kHrGeneralFailure = static_cast<int32_t>(0x80004005);  // E_FAIL
inline constexpr int32_t kHrFileNotFound = static_cast<int32_t>(0x80070002);

inline constexpr uint32_t kHangUpPolls = 20;
inline constexpr uint32_t kHangUpPollIntervalMs = 300;

// The route configuration of the filter list: white and black set (comma-separated addresses
// or prefixes) and the route mode ("ipSetMode": -1 black set, 1 white set, 0 black set when not
// empty else white set, anything else no routes).
struct TunnelRoutes {
  std::string white_set;
  std::string black_set;
  int32_t route_mode = 99;
};

// The data directory followed by "ras.pbk".
std::string PhonebookPath();

// The dial user name, password and pre-shared key to use when the gateway answer gives none:
// settings "DialUserName", "DialPassword", "DialPresharedKey", whose defaults are the
// placeholder words.
std::string DefaultDialUserName();
std::string DefaultDialPassword();
std::string DefaultDialPresharedKey();

// Whether the route mode and the sets call for tunnel routes. (What reaches the helper is
// checked element by element: only IPv4 addresses and prefixes pass.)
bool TunnelRoutesNeeded(const TunnelRoutes& routes);

// The entry's properties for a gateway; the tunnel is the default route only when there is no
// white set.
platform::DialEntry MakeDialEntry(const std::string& gateway, bool white_set_empty);

// Writes the entry "ZORVIK" and stores its pre-shared key. On failure sets the request's
// message and result (the caller dials anyway; the dial then fails and is reported). Returns
// the system's code, 0 on success. The key is never written to the phonebook or a log.
uint32_t CreateDialEntry(const std::string& gateway, const std::string& user_name,
                         const std::string& password, const std::string& psk,
                         const TunnelRoutes& routes, ConnectRequest& request);

// Dials the entry synchronously and reports to `sink` (null: no window) with WM_USER+3:
// 0 when the tunnel is up (and its routes, when any are needed, applied), the system's code
// when the dial failed, 24562/24529/24561 when the routes could not be applied. The request
// receives the same result (0 only with the tunnel up); on a route failure the connection
// stays up and the caller tears it down. A failure seen after the dial watchdog fired is not
// posted again.
uint32_t DialTunnel(const std::string& user_name, const std::string& password,
                    const TunnelRoutes& routes, ConnectRequest& request, MessageSink* sink);

// Ends the connection this process dialled and waits (20 polls, 300 ms apart, through the
// platform clock) for it to go away. Does nothing when there is none.
void HangUpTunnel();

// Hangs up a connected leftover of the entry "ZORVIK" (the first one found).
void RemoveOldConnection();

// Route operation 131: apply the configuration through the adapter "ZORVIK". Returns the
// helper's answer (negative = failure). `log` writes the success line.
int32_t ApplyTunnelRoutes(bool log, const TunnelRoutes& routes);
// Route operation 132: delete the black set's host routes and remove the white set's routes.
// Returns the first failure of the helper, else 0.
int32_t RemoveTunnelRoutes(bool log, const TunnelRoutes& routes);
// Removes the tunnel routes when the configuration has any (disconnect: log on; logout: off).
void ClearTunnelRoutes(bool log, const TunnelRoutes& routes);

// The connection handle of this process (0: none), for the statistics loop.
platform::DialHandle DialConnectionHandle();

// Set by the main window when its dial watchdog fired: the dial's own failure is then not
// reported again.
void SetDialCancelled(bool cancelled);
bool DialCancelled();

// The main window's dial watchdog (timer 1003, 120 s): started before the dial, stopped after.
struct DialWatchdog {
  std::function<void()> start;
  std::function<void()> stop;
};
// Returns the previous hooks.
DialWatchdog SetDialWatchdog(DialWatchdog watchdog);

}  // namespace veltrano
