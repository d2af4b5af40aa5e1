// The connect worker: one "/connect" request turns a signed-in session into a connection
// profile; the worker stores what the later stages need (heartbeat settings, filter list,
// process rules), chooses the connection mode and hands over to that mode's start procedure
// (TunnelStart.h). It runs on its own thread for the main window and on the caller's thread
// inside the engine interface.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "engine/EngineState.h"
#include "engine/TunnelStart.h"
#include "platform/MessageSink.h"

namespace veltrano {

// Runs the whole sequence. Every outcome is left in request.message / request.result and
// reported to `notify` (null: no window) with WM_USER+3; a stop request ends with 329 and no
// message. Returns request.result.
uint32_t RunConnectSequence(ConnectRequest& request, MessageSink* notify);

// "AuthUrl" with everything from its last "/" on replaced by "/connect" (unchanged without "/").
std::string ConnectUrl(const std::string& auth_url);

// The "/connect" body: the template for the system and the client-specified-mode flag, filled
// in, with the action-log type (2 orchestrator-ordered reconnect, 4 mode switch or client-chosen
// mode, 1 otherwise) as its last member.
std::string ComposeConnectBody(bool windows_major6, bool client_specified_mode,
                               const std::string& internal_ip, const std::string& version,
                               const std::string& serial, bool connect_pop_failed, int32_t reason);

// "mobileDetect" true: intranet (3); else "connectMode" without regard to case: "VCPE" 1,
// "DCPE" 2, anything else (also "NATIVE" and nothing) 0.
uint32_t ChooseConnectionMode(const std::string& connect_answer);

// A failed orchestrator request as the connect worker reports it (also used by the DCPE
// gateway check): transport failure -> "Unknow error %u" with its code; an error answer with a
// text -> the text, the result 24564/24532/24533/24552 for a 401 by "invalidReasonCode"
// (1/3/5/other) or else the HTTP status, sent synchronously with the text; otherwise
// "Unknow error %d" with the result, posted. Returns the result.
uint32_t ReportOrchestratorFailure(ConnectRequest& request, MessageSink* notify,
                                   uint32_t transport_error, uint32_t status,
                                   const std::string& body);

// Values a connect leaves for the heartbeat, statistics and system-event stages; kept until the
// next connect.
struct ConnectValues {
  std::string internal_ip;     // of the adapter "ZORVIK"; empty when none
  int32_t adapter_index = -1;  // of the adapter "ZORVIK"; -1 when none
  bool hotspot_enabled = true;
  bool pop_routes_enabled = false;   // "popIpsEnable"
  std::string remote_ips;            // "remoteIps", checked addresses
  std::string lan_assign_ip;         // "lanAssignIp"
  bool mode_switch_allowed = false;  // "allowClientSpecifyMode" after the registry check
  int32_t mode_switch_delay = -1;    // "connModeSwitchTime" in seconds; -1 = at once
  uint32_t dcpe_address_count = 0;
  std::string pop_routes;        // host routes added through "ZORVIK" for pop routes
  int32_t pop_route_index = -1;  // the adapter index those routes were added with
};

ConnectValues LastConnectValues();
// For the stages that extend the pop routes (address fetch, adapter change).
void SetPopRoutes(const std::string& routes, int32_t interface_index);
// Held by those stages from reading the pop routes through the helper calls to SetPopRoutes:
// the address fetch (statistics thread) and the connectivity reaction (network-event thread)
// would otherwise each store their own copy and drop what the other added.
std::unique_lock<std::mutex> LockPopRoutes();

// Switches the main window sets before it starts a connect.
// "connectPopFailed" of the next body: set after a failed attempt, cleared on success and at the
// user's connect command. The engine interface leaves it clear.
void SetConnectPopFailed(bool failed);
bool ConnectPopFailed();
// The user accepted the automatic fix of the remote access service: the next connect restarts
// "RasMan" first (and clears the switch).
void SetRemoteAccessCheck(bool check);
bool RemoteAccessCheck();

// Tests only: replaces the mode start procedure at the worker's end so the sequence can be
// checked up to that call; null (the default) calls StartTunnelByMode. Never set in the product.
using TunnelStartFunction = uint32_t (*)(ConnectRequest& request, const ConnectProfile& profile);
void SetTunnelStartForTesting(TunnelStartFunction start);

}  // namespace veltrano
