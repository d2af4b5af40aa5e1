/*
 * Starts the tunnel for one connect request, by the profile's mode: the datapath (native and any
 * unlisted mode), a VCPE or DCPE gateway dial, or intranet. StartTunnelByMode binds a TunnelStart
 * to the request and profile, runs one procedure and returns request.result, which that procedure
 * has filled; most outcomes are also posted to the profile's notify window when it has one. The
 * datapath path checks the filtering engine, driver and helper, saves the configuration, starts
 * the datapath and waits on the agent's events; the gateway paths poll a check URL until the
 * gateway is ready, then dial it. Without a notify window, a procedure undoes what it started
 * itself. The module's atomics hold the attempt number and waits that the setters change and each
 * start reads.
 */
#include "engine/TunnelStart.h"

#include <algorithm>
#include <atomic>

#include "engine/ConnectWorker.h"
#include "engine/DialerTunnel.h"
#include "engine/DispatchPipe.h"
#include "engine/FilterConfig.h"
#include "engine/HelperService.h"
#include "engine/Prerequisites.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "session/EngineMessages.h"
#include "session/OrchestratorUrls.h"
#include "session/ResultCodes.h"
#include "session/SecretMasking.h"

namespace veltrano {

namespace {

using std::chrono::milliseconds;

constexpr size_t kIdentitySerialLength = 12;
constexpr int kSpecialCaseNotice = 1;
constexpr char kMsgInvalidGateway[] = "Invalid gateway";
constexpr char kMsgInvalidCheckUrl[] = "Invalid check url";
constexpr char kMsgNoActiveVcpe[] = "No active VCPE found";
constexpr char kMsgDcpeCheckUrlNull[] = "Check URL returned by Orch is null";
constexpr char kMsgNoActiveDcpe[] = "No active DCPE found";

// The attempt number picks the agent wait: 1 or less uses the first wait, anything higher the
// later one.
std::atomic<uint32_t> g_connect_attempt{1};
// Milliseconds, atomic so a setter on another thread can change them while a start reads them.
std::atomic<int64_t> g_agent_wait_first_ms{kAgentWaitFirst.count()};
std::atomic<int64_t> g_agent_wait_later_ms{kAgentWaitLater.count()};
// Both the pause between check polls and the time a stop request is watched for during it.
std::atomic<int64_t> g_poll_wait_ms{kGatewayPollWait.count()};
// Set only by a datapath start the helper accepted, so it keeps the last such start's answer.
std::atomic<bool> g_datapath_hotspot{false};

// The first `count` characters (code points) of UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t count) {
  // Counts lead bytes only. Example, "héllo" with count 2: h and é's lead byte raise `seen` to 2,
  // é's second byte is skipped, and at the first l `seen` equals 2, so "hé" (three bytes) comes
  // back. Text with no more than `count` characters is returned whole.
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count)
      return text.substr(0, i);
  }
  return text;
}

// "user@host:port" -> "host"; "[v6]:port" -> "v6".
std::string HostWithoutPort(std::string host) {
  // The last '@' is used, so everything up to it is dropped; a '[' without a closing ']' keeps the
  // rest of the text.
  if (size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  if (size_t colon = host.find(':'); colon != std::string::npos) host.erase(colon);
  return host;
}

// Checked once per process, as the main window does at start-up.
bool DeviceHasWireless() {
  // A function-local static, initialised once even when threads race to the first call.
  static const bool has_wireless = HasWirelessInterface();
  return has_wireless;
}

TunnelRoutes CurrentTunnelRoutes() {
  FilterState filter = CurrentFilterState();
  return {filter.white_set, filter.black_set, filter.route_mode};
}

// One run of a start procedure: the request it fills and the window it reports to.
class TunnelStart {
 public:
  // Holds references only: the request and profile must outlive the object, as they do inside
  // StartTunnelByMode.
  TunnelStart(ConnectRequest& request, const ConnectProfile& profile)
      : request_(request), profile_(profile) {}

  void Datapath();
  void Vcpe();
  void Dcpe();
  void Intranet();

 private:
  // The code goes as the message's first parameter with 0 as the second; without a window nothing
  // is sent.
  void Post(uint32_t code) {
    if (profile_.notify) profile_.notify->Post(kWmConnectResult, code, 0);
  }
  // Every failure the window hears of is in the request too, so a caller without a window
  // never mistakes it for a tunnel.
  void Fail(uint32_t result, const std::string& message) {
    request_.message = message;
    request_.result = result;
    Post(result);
  }
  // Not posted: the stop came from a disconnect, so the result is left for the caller.
  void Stopped(uint32_t log_id) {
    WriteDebugLogId(log_id);
    request_.message = kMsgStoppedByDisconnect;
    request_.result = kResultBusy;
  }
  // The datapath failures that make the next "/connect" ask for a mode of the client's choice.
  void AskForClientMode() {
    // On Windows major version 6 the client-specified mode is never set here.
    if (!IsWindowsMajor6() && profile_.mode_switch_allowed) Engine().client_specified_mode = true;
  }
  void UndoDatapathStart();
  void DialGateway(const std::string& gateway, const std::string& user_name,
                   const std::string& password, const std::string& psk);
  // True when a stop was requested within the poll wait; otherwise the wait itself is the pause
  // between polls.
  bool WaitOnStopEvent() { return Engine().stop_event.Wait(milliseconds(g_poll_wait_ms.load())); }

  enum class AgentOutcome { kConnected, kStopped, kDisconnected, kTimedOut };
  AgentOutcome WaitForAgent(milliseconds limit);

  ConnectRequest& request_;
  const ConnectProfile& profile_;
};

void TunnelStart::Datapath() {
  EngineState& engine = Engine();
  // 1. The Base Filtering Engine; a status that cannot be read does not stop the start.
  if (uint32_t bfe = CheckBaseFilteringEngine(); bfe != kResultSuccess) {
    request_.result = bfe;
    Post(bfe);
    return;
  }

  // 2. Who is connecting.
  const IdentityLine identity = ComposeIdentityLine();
  WriteLogId(kLogInfo, 367, {identity.user, identity.customer, identity.serial});

  // 3. Signals of an earlier attempt do not count for this one.
  engine.connection_event.Reset();
  engine.disconnection_event.Reset();

  // 4., 5. The driver and the helper service.
  std::string message;
  if (uint32_t driver = CheckDatapathDriver(message); driver != kResultSuccess) {
    request_.message = message;
    request_.result = driver;
    AskForClientMode();
    Post(driver);
    return;
  }
  if (uint32_t helper = CheckTunnelHelperService(message); helper != kResultSuccess) {
    Fail(helper, message);
    return;
  }

  // 6. The connection configuration.
  if (HelperSaveConnectionConfig(profile_.comm_server, profile_.orch_id, profile_.cpe_id,
                                 profile_.answer_customer_id, profile_.token, profile_.serial,
                                 profile_.backup_comm_servers) < 0) {
    request_.message = kMsgConfigNotSaved;
    request_.result = kResultConfigNotSaved;
    AskForClientMode();
    Post(kResultConfigNotSaved);
    return;
  }

  // 7. The datapath.
  WriteLogId(kLogInfo, 302);
  platform::StartDataPathResult started;
  const HResult hr = HelperStartDataPath(
      OrchestratorHostList(profile_.auth_url, profile_.heartbeat_url), profile_.hotspot_enabled,
      DeviceHasWireless(), identity.user, UiLanguage(), started);
  if (hr < 0) {
    request_.message = kMsgDatapathNotStarted;
    request_.result = kResultDatapathNotStarted;
    AskForClientMode();
    Post(kResultDatapathNotStarted);
    return;
  }
  g_datapath_hotspot = started.datapath_hotspot;

  // 8. The agent reports the tunnel, or the token's rejection, or nothing in time.
  WriteLogId(kLogInfo, 303);
  // Example: with attempt 1 the first wait applies; after SetConnectAttempt(2) the later wait
  // does.
  const milliseconds limit(g_connect_attempt.load() <= 1 ? g_agent_wait_first_ms.load()
                                                         : g_agent_wait_later_ms.load());
  switch (WaitForAgent(limit)) {
    case AgentOutcome::kConnected:
      request_.message.clear();
      request_.result = kResultSuccess;
      Post(kResultSuccess);
      return;
    case AgentOutcome::kStopped:
      Stopped(304);
      break;
    case AgentOutcome::kDisconnected:
      WriteLogId(kLogError, 305);
      Fail(kResultAgentTokenInvalid, kMsgAgentTokenInvalid);
      break;
    case AgentOutcome::kTimedOut:
      // A second time-out in a row gives up on this mode.
      if (!IsWindowsMajor6() && engine.agent_timed_out.load() && profile_.mode_switch_allowed)
        engine.client_specified_mode = true;
      engine.agent_timed_out = true;
      Fail(kResultAgentTimeout, kMsgAgentTimeout);
      break;
  }
  // Reached by the stopped, disconnected and timed-out outcomes only; success returns above.
  UndoDatapathStart();
}

TunnelStart::AgentOutcome TunnelStart::WaitForAgent(milliseconds limit) {
  EngineState& engine = Engine();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The order decides when several are set at once: connection, stop, disconnection.
  while (true) {
    // Read before the checks, so the wait below is measured against the state those checks saw and
    // a change in between ends it.
    const uint64_t seen = EngineEventGeneration();
    if (engine.connection_event.IsSet()) return AgentOutcome::kConnected;
    if (engine.stop_event.Wait(milliseconds(0))) return AgentOutcome::kStopped;
    if (engine.disconnection_event.IsSet()) return AgentOutcome::kDisconnected;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return AgentOutcome::kTimedOut;
    // Woken by whichever of the three is set first, not by a polling slice.
    WaitForEngineEventChange(
        seen, std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1));
  }
}

// Without a window nobody handles the failure by disconnecting, so a datapath that was started
// for nothing is stopped here.
void TunnelStart::UndoDatapathStart() {
  // With a window, its failure handling disconnects, so nothing is stopped here.
  if (profile_.notify) return;
  ProcessDispatchPipe().StopDatapath();
  std::string message;
  HelperStopDataPath(message);
}

void TunnelStart::DialGateway(const std::string& gateway, const std::string& user_name,
                              const std::string& password, const std::string& psk) {
  const TunnelRoutes routes = CurrentTunnelRoutes();
  CreateDialEntry(gateway, user_name, password, psk, routes, request_);
  DialTunnel(user_name, password, routes, request_, profile_.notify);
  // Without a window nobody hangs up a connection whose routes failed, or a handle a failed
  // dial left behind.
  if (request_.result != kResultSuccess && !profile_.notify && DialConnectionHandle() != 0)
    HangUpTunnel();
}

void TunnelStart::Vcpe() {
  // 1. The gateway check of the "/connect" answer.
  const std::string& gateway = profile_.vgw_ip;
  const std::string& check_url = profile_.check_status_url;
  // Each of the profile's dial values falls back to its default when absent.
  const std::string user_name = profile_.ipsec_name.value_or(DefaultDialUserName());
  const std::string password = profile_.ipsec_password.value_or(DefaultDialPassword());
  const std::string psk = profile_.psk.value_or(DefaultDialPresharedKey());
  WriteLogId(kLogInfo, 307);
  // Posted before the checks and does not end the start.
  if (profile_.special_case_code == kSpecialCaseNotice) Post(kResultSpecialCaseNotice);
  WriteDebugLogF("Get gateway: %s, public IP: %s and checkurl: %s",
                 {gateway, profile_.public_ip, check_url});

  // 2.
  if (gateway.empty()) {
    WriteLogId(kLogError, 308);
    Fail(kResultInvalidGateway, kMsgInvalidGateway);
    return;
  }
  if (check_url.empty()) {
    WriteLogId(kLogError, 309);
    Fail(kResultInvalidGateway, kMsgInvalidCheckUrl);
    return;
  }

  // 3. Poll until the gateway is active.
  WriteLogId(kLogInfo, 310);
  CHttpClient client;
  bool ready = false;
  // Polls at most check_repeat_times; zero or less means no poll and the start fails as not ready.
  // Example, 3 repeats with no gateway: three posts, each followed by a poll wait, then failure.
  for (int32_t poll = 0; poll < profile_.check_repeat_times && !ready; ++poll) {
    std::string body;
    uint32_t status = 0;
    const uint32_t error = client.PostRequest(check_url, "", body, status, "", "", false);
    ready = VcpeGatewayReady(error, status, body);
    // A stop during a wait ends the start as busy, without a further post.
    if (!ready && WaitOnStopEvent()) return Stopped(304);
  }
  if (!ready) {
    // 5.
    WriteLogId(kLogError, 311);
    Fail(kResultNoActiveGateway, kMsgNoActiveVcpe);
    return;
  }

  // 4. The tunnel.
  WriteLogId(kLogInfo, 312, {gateway});
  // Stored only once the gateway is known to be ready.
  SetSettingString("GatewayIp", gateway);
  const IdentityLine identity = ComposeIdentityLine();
  WriteLogId(kLogInfo, 313, {identity.user, identity.customer, identity.serial});
  WriteLogId(kLogInfo, 314);
  DialGateway(gateway, user_name, password, psk);
}

void TunnelStart::Dcpe() {
  // 1., 2.
  const std::string& check_url = profile_.check_status_url;
  // Only the result is set; the message keeps whatever it held.
  if (uint32_t services = CheckDcpeServices(); services != kResultSuccess) {
    request_.result = services;
    Post(services);
    return;
  }
  // 3.
  if (check_url.empty()) {
    WriteLogId(kLogError, 315);
    Fail(kResultInvalidGateway, kMsgDcpeCheckUrlNull);
    return;
  }

  // 4. Poll until the gateway reports ready with its address.
  if (profile_.special_case_code == kSpecialCaseNotice) Post(kResultSpecialCaseNotice);
  WriteLogId(kLogInfo, 316);
  CHttpClient client;
  std::string gateway, user_name, password, psk;
  bool ready = false;
  for (int32_t poll = 0; poll < profile_.check_repeat_times && !ready; ++poll) {
    std::string bytes;
    uint32_t status = 0;
    const uint32_t error = client.PostRequest(check_url, "", bytes, status, profile_.customer_id,
                                              profile_.serial, false, profile_.auth_header_line);
    const std::string body = ResponseText(bytes);
    // A failed or non-200 answer keeps polling unless its body carries "message", which ends the
    // start at once.
    if (error != 0 || status != 200) {
      if (body.find("message") != std::string::npos) {
        // The orchestrator refused the check: reported as a refused "/connect" is.
        WriteDebugLog(MaskJsonSecrets(body, {profile_.token}));
        ReportOrchestratorFailure(request_, profile_.notify, error, status, body);
        return;
      }
    } else {
      // Missing dial fields take their defaults; a missing statusCode defaults to 1 and so counts
      // as not ready, as does an empty popIp.
      gateway = GetJsonString(body, "popIp");
      user_name = GetJsonString(body, "ipsecName", DefaultDialUserName());
      password = GetJsonString(body, "ipsecPassword", DefaultDialPassword());
      psk = GetJsonString(body, "psk", DefaultDialPresharedKey());
      ready = !gateway.empty() && GetJsonInt(body, "statusCode", 1) == 0;
    }
    if (!ready && WaitOnStopEvent()) return Stopped(318);
  }
  if (!ready) {
    // 6.
    WriteLogId(kLogError, 319);
    Fail(kResultNoActiveGateway, kMsgNoActiveDcpe);
    return;
  }

  // 5. The tunnel.
  WriteLogId(kLogInfo, 317);
  WriteLogId(kLogInfo, 320, {gateway});
  SetSettingString("GatewayIp", gateway);
  const IdentityLine identity = ComposeIdentityLine();
  WriteLogId(kLogInfo, 321, {identity.user, identity.customer, identity.serial});
  WriteLogId(kLogInfo, 314);
  DialGateway(gateway, user_name, password, psk);
}

void TunnelStart::Intranet() {
  const IdentityLine identity = ComposeIdentityLine();
  WriteLogId(kLogInfo, 1320, {identity.user, identity.customer, identity.serial});
  request_.message.clear();
  request_.result = kResultSuccess;
  Post(kResultSuccess);
}

}  // namespace

uint32_t StartTunnelByMode(ConnectRequest& request, const ConnectProfile& profile) {
  TunnelStart start(request, profile);
  // Any mode value not listed, as well as Native, runs the datapath procedure.
  switch (static_cast<ConnectionMode>(profile.mode)) {
    case ConnectionMode::Vcpe:
      start.Vcpe();
      break;
    case ConnectionMode::Dcpe:
      start.Dcpe();
      break;
    case ConnectionMode::Intranet:
      start.Intranet();
      break;
    case ConnectionMode::Native:
    default:
      start.Datapath();
      break;
  }
  return request.result;
}

IdentityLine ComposeIdentityLine() {
  IdentityLine line;
  // The alternate user is used only when EnableOuterAuth2 is 1 and it is not empty; otherwise
  // Username.
  if (GetSettingInt("EnableOuterAuth2", 0) == 1) line.user = GetSettingBinaryString("ThirdUser");
  if (line.user.empty()) line.user = GetSettingString("Username");
  const std::string typed = GetSettingBinaryString("CustomerIdStr");
  const std::string id = GetSettingString("CustomerId");
  // Example: typed "Acme" and stored "42" give "Acme(42)"; equal values appear once.
  line.customer = typed == id ? typed : typed + "(" + id + ")";
  // Cut to 12 characters, not bytes, so a multi-byte character is never split.
  line.serial = FirstCharacters(GetSettingString("Serial"), kIdentitySerialLength);
  return line;
}

bool VcpeGatewayReady(uint32_t transport_error, uint32_t status, const std::string& body) {
  // Any occurrence of "true" in the body counts, wherever it appears.
  return transport_error == 0 && status == 200 && body.find("true") != std::string::npos;
}

std::string OrchestratorHostList(const std::string& auth_url, const std::string& heartbeat_url) {
  std::string hosts = HostWithoutPort(UrlHost(auth_url));
  const std::string heartbeat = HostWithoutPort(UrlHost(heartbeat_url));
  // Example: hosts "a" and "b" give "a,b"; the same host twice, or an empty heartbeat host, gives
  // "a".
  if (!heartbeat.empty() && heartbeat != hosts) hosts += "," + heartbeat;
  return hosts;
}

// Read at the next datapath start's agent wait; a start already waiting keeps its limit.
void SetConnectAttempt(uint32_t attempt) { g_connect_attempt = attempt; }

void SetAgentWaits(milliseconds first, milliseconds later) {
  g_agent_wait_first_ms = first.count();
  g_agent_wait_later_ms = later.count();
}

void SetGatewayPollWait(milliseconds wait) { g_poll_wait_ms = wait.count(); }

bool DatapathHotspot() { return g_datapath_hotspot.load(); }

}  // namespace veltrano
