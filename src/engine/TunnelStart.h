// The start procedure of each connection mode, run by the connect worker once the "/connect"
// answer is read and the mode chosen: the datapath (0), the gateway check and dial of the two
// dialer modes (1, 2), or the report of intranet mode (3).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/EngineState.h"
#include "platform/MessageSink.h"

namespace veltrano {

// What the start procedures need from the "/connect" answer and the connect worker. Addresses
// bound for the helper service are already checked (IPv4 addresses only).
struct ConnectProfile {
  uint32_t mode = 0;              // the chosen ConnectionMode
  std::string answer;             // the whole "/connect" answer, for anything not listed here
  MessageSink* notify = nullptr;  // the main window; null under the engine interface

  // Session.
  std::string token;             // setting "AuthToken"
  std::string auth_header_line;  // "X-FH-AUTH-HEADER:" + token
  std::string serial;            // the device serial ("sn")
  std::string customer_id;       // setting "CustomerId"
  std::string auth_url;          // setting "AuthUrl"
  std::string heartbeat_url;     // "heartbeatUrl" (also stored as setting "HeartbeatUrl")

  // Values the worker set for this connect.
  bool hotspot_enabled = true;       // "EnableHotspot", off below build 14393
  bool mode_switch_allowed = false;  // "allowClientSpecifyMode" after the registry check
  std::string internal_ip;           // of the adapter "ZORVIK"; empty when none
  int32_t adapter_index = -1;        // of the adapter "ZORVIK"; -1 when none
  uint32_t dcpe_address_count = 0;   // IPv4 addresses on that adapter (DCPE only)

  // Datapath (mode 0): the connection configuration for the helper service.
  std::string comm_server;          // "commuServerAddr" (empty when not an IPv4 address)
  std::string backup_comm_servers;  // "candidateCommServers", joined with ","
  int32_t orch_id = 0;              // "orchId"
  int32_t cpe_id = -1;              // "cpeId"
  int32_t answer_customer_id = 0;   // "customerId" of the answer

  // Dialer modes (1, 2): the gateway check.
  std::string check_status_url;    // "checkStatusUrl"
  int32_t check_repeat_times = 8;  // "checkRepeatTimes"
  int32_t special_case_code = 0;   // "specialCaseCode"
  // VCPE (mode 1) only; the dial values are absent (nullopt) when the answer has none, so the
  // start procedure can fall back to the configured placeholders.
  std::string vgw_ip;                         // "vgwIp"
  std::string public_ip;                      // "publicIp", logged only
  std::optional<std::string> ipsec_name;      // "ipsecName"
  std::optional<std::string> ipsec_password;  // "ipsecPassword"
  std::optional<std::string> psk;             // "psk"
};

// Runs the start procedure of profile.mode on the caller's thread. It writes the request's
// message and result (also for every failure it posts, so a failed start never leaves 0) and
// reports to profile.notify with WM_USER+3. Returns request.result.
uint32_t StartTunnelByMode(ConnectRequest& request, const ConnectProfile& profile);

// Who is connecting, as each start procedure logs it: the account name ("ThirdUser" after an
// external sign-in, else "Username"), the customer ("CustomerIdStr", followed by
// "(" + "CustomerId" + ")" when the two differ) and the serial (setting "Serial", its first 12
// characters).
struct IdentityLine {
  std::string user;
  std::string customer;
  std::string serial;
};
IdentityLine ComposeIdentityLine();

// A VCPE gateway check answer means "ready" when the transport succeeded, the status is 200
// and the body holds the four letters "true" anywhere.
bool VcpeGatewayReady(uint32_t transport_error, uint32_t status, const std::string& body);

// The orchestrator hosts the datapath keeps reaching: the host of "AuthUrl", followed by "," and
// the host of the heartbeat URL when that differs (host names without port).
std::string OrchestratorHostList(const std::string& auth_url, const std::string& heartbeat_url);

// The datapath agent's wait: 30 s on the first connect attempt, 60 s on later ones. The main
// window counts its attempts (1 = the first since the user's connect command).
inline constexpr std::chrono::milliseconds kAgentWaitFirst{30000};
inline constexpr std::chrono::milliseconds kAgentWaitLater{60000};
// How long a dialer mode waits on the stop event after a gateway check that was not ready.
inline constexpr std::chrono::milliseconds kGatewayPollWait{3000};
void SetConnectAttempt(uint32_t attempt);
// Replace the waits (tests shorten them); they take effect at the next wait.
void SetAgentWaits(std::chrono::milliseconds first, std::chrono::milliseconds later);
void SetGatewayPollWait(std::chrono::milliseconds wait);

// "StartDataPath"'s datapath-hotspot answer of the last datapath start: when set, the statistics
// loop does not watch address changes.
bool DatapathHotspot();

}  // namespace veltrano
