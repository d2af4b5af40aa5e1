/*
 * Drives the dialer modes' tunnel through the platform dialer and route helper. CreateDialEntry
 * writes the phonebook entry and its pre-shared key; DialTunnel then dials it with the user name
 * and password, applies the tunnel routes and reports the outcome; HangUpTunnel and
 * RemoveOldConnection end connections. The current dial's handle is shared through g_handle with
 * the statistics loop and the hang-ups, which clear it only by compare-exchange so that a newer
 * dial's handle survives. The main window's watchdog hooks and cancel flag are read by DialTunnel
 * around the blocking dial.
 */
#include "engine/DialerTunnel.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "foundation/FormatText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "platform/MessageSink.h"
#include "platform/Platform.h"
#include "session/EngineMessages.h"
#include "session/HostRoutes.h"
#include "session/ResultCodes.h"

namespace veltrano {

namespace {

using platform::DialHandle;
using platform::DialState;

// 0 means no connection; written after every dial, cleared by a hang-up only while it still holds
// the handle that was hung up.
std::atomic<DialHandle> g_handle{0};
// Consumed by exchange on a failed dial, so a watchdog firing suppresses the report of that one
// failure and later dials report normally.
std::atomic<bool> g_dial_cancelled{false};
std::mutex g_watchdog_mutex;
// Copied under g_watchdog_mutex before use, so the hooks can be replaced from another thread while
// a dial blocks.
DialWatchdog g_watchdog;

platform::Dialer& TheDialer() { return *platform::CurrentPlatform().dialer; }

// Falls back to the key's registered text default, or to an empty string when the key is unknown
// or has no text default.
std::string SettingWithDefault(const char* key) {
  const SettingKeyInfo* info = FindSettingKey(key);
  return GetSettingPlainString(key, info && info->text_default ? info->text_default : "");
}

void LogCallFailure(const char* call, uint32_t code) { WriteDebugLogId(1587, {call, "", code}); }

void LogRouteHelperFailure(const char* method, int32_t hr) {
  WriteLogF(kLogError, "Helper service method %s failed with code 0x%08X",
            {method, static_cast<uint32_t>(hr)});
}

// Hangs a connection up, logging as the hang-up does. True when the system accepted it.
bool HangUpLogged(DialHandle handle) {
  uint32_t code = TheDialer().HangUp(handle);
  if (code != 0) {
    LogCallFailure("RasHangUp", code);
    return false;
  }
  WriteDebugLogId(585);
  return true;
}

// Any negative helper answer other than the two singled out maps to the generic helper failure
// result.
uint32_t RouteFailureResult(int32_t hr) {
  if (hr == kHrGeneralFailure) return kResultAsyncAuthTimeout;  // 24562
  if (hr == kHrFileNotFound) return kResultRouteFileNotFound;   // 24529
  return kResultHelperSaveFailed;                               // 24561
}

// With a null sink, as in the engine interface without a window, no report is made and the outcome
// lives only in the request.
void ReportDialResult(MessageSink* sink, uint32_t code) {
  if (sink) sink->Post(kWmConnectResult, code, 0);
}

}  // namespace

std::string PhonebookPath() {
  const auto& p = platform::CurrentPlatform();
  std::string folder = DataDirectoryPath();
  // The configured data folder wins; only when it is empty is the platform directory created and
  // used.
  if (folder.empty() && p.data_directory) folder = p.data_directory->Ensure();
  const char separator = p.data_directory ? p.data_directory->Separator() : '/';
  // Example: with no configured folder and no platform directory the separator falls back to '/',
  // giving "/ras.pbk".
  return folder + separator + kPhonebookFileName;
}

std::string DefaultDialUserName() { return SettingWithDefault("DialUserName"); }
std::string DefaultDialPassword() { return SettingWithDefault("DialPassword"); }
std::string DefaultDialPresharedKey() { return SettingWithDefault("DialPresharedKey"); }

bool TunnelRoutesNeeded(const TunnelRoutes& routes) {
  const bool black = !routes.black_set.empty();
  const bool white = !routes.white_set.empty();
  // Example: mode 0 with an empty black set and a non-empty white set needs routes; mode 1 with
  // only a black set does not; the default 99 never does.
  switch (routes.route_mode) {
    case -1:
      return black;
    case 1:
      return white;
    case 0:
      return black || white;
    default:
      return false;
  }
}

platform::DialEntry MakeDialEntry(const std::string& gateway, bool white_set_empty) {
  platform::DialEntry e;
  e.entry_type = platform::kDialEntryTypeVpn;
  e.network_protocols = platform::kDialProtocolIPv4;
  e.encryption_type = platform::kDialEncryptionOptional;
  e.phone_number = gateway;
  e.device_type = platform::kDialDeviceTypeVpn;
  e.vpn_strategy = platform::kDialVpnStrategyL2tpOnly;
  e.options = platform::kDialOptRequireEncryptedPassword;
  // Without a white set everything goes through the tunnel; with one only the listed networks
  // do, through the routes the helper adds.
  if (white_set_empty) e.options |= platform::kDialOptRemoteDefaultGateway;
  e.options2 = platform::kDialOpt2UsePresharedKey | platform::kDialOpt2IPv4ExplicitMetric;
  if (!white_set_empty) e.options2 |= platform::kDialOpt2DisableClassBasedStaticRoute;
  // The metric takes effect because options2 carries the explicit IPv4 metric flag.
  e.ipv4_interface_metric = 1;
  e.network_outage_seconds = 60;
  return e;
}

uint32_t CreateDialEntry(const std::string& gateway, const std::string& user_name,
                         const std::string& password, const std::string& psk,
                         const TunnelRoutes& routes, ConnectRequest& request) {
  // The user name and password are given at each dial, not stored with the entry.
  (void)user_name;
  (void)password;
  const std::string phonebook = PhonebookPath();
  const platform::DialEntry entry = MakeDialEntry(gateway, routes.white_set.empty());

  // On failure the key is not stored at all and the request carries the system's code.
  uint32_t code = TheDialer().SetEntryProperties(phonebook, kDialEntryName, entry);
  if (code != 0) {
    WriteLogId(kLogError, 323, {code});
    request.message = FormatText("RasSetEntry failed with error code %u", {code});
    request.result = code;
    return code;
  }
  // The mask limits the call to the pre-shared key; user name and password reach the system only
  // through DialParams at dial time.
  platform::DialCredentials credentials;
  credentials.mask = platform::kDialCredentialsPresharedKey;
  credentials.password = psk;
  code = TheDialer().SetCredentials(phonebook, kDialEntryName, credentials);
  if (code != 0) {
    WriteLogId(kLogError, 324, {code});
    request.message = FormatText("RasSetCredentials failed with error code %u", {code});
    request.result = code;
  }
  return code;
}

uint32_t DialTunnel(const std::string& user_name, const std::string& password,
                    const TunnelRoutes& routes, ConnectRequest& request, MessageSink* sink) {
  const std::string phonebook = PhonebookPath();
  // Cleared before the blocking dial so a hang-up or the statistics loop running meanwhile sees no
  // stale handle.
  g_handle.store(0);
  platform::DialParams params;
  params.entry_name = kDialEntryName;
  params.user_name = user_name;
  params.password = password;

  DialWatchdog watchdog;
  {
    std::lock_guard lock(g_watchdog_mutex);
    watchdog = g_watchdog;
  }
  // Both hooks are optional; each is skipped when unset.
  if (watchdog.start) watchdog.start();
  DialHandle handle = 0;
  const uint32_t code = TheDialer().Dial(phonebook, params, handle);
  if (watchdog.stop) watchdog.stop();
  // A handle the system made for a failed dial is still ended by the next hang-up.
  g_handle.store(handle);

  if (code != 0) {
    request.message = FormatText("RasDial failed with error code %u", {code});
    request.result = code;
    // The watchdog already told the window; it gets no second report.
    if (g_dial_cancelled.exchange(false)) return code;
    ReportDialResult(sink, code);
    WriteLogId(kLogError, 325, {code});
    return code;
  }

  // The tunnel is up: whatever the entry writing reported is superseded.
  request.message.clear();
  request.result = 0;
  // A route failure leaves request.message empty, so the caller sees only the result code.
  if (TunnelRoutesNeeded(routes)) {
    WriteLogId(kLogInfo, 326);
    // Only a negative answer counts as failure; any non-negative answer is success.
    const int32_t hr = ApplyTunnelRoutes(true, routes);
    if (hr < 0) {
      const uint32_t result = RouteFailureResult(hr);
      // The connection stays up; whoever handles the report tears it down.
      request.result = result;
      ReportDialResult(sink, result);
      return result;
    }
  }
  ReportDialResult(sink, 0);
  return 0;
}

void HangUpTunnel() {
  // Works on a snapshot, so a handle a new dial stores during the polls is not affected.
  const DialHandle handle = g_handle.load();
  if (handle == 0) return;
  HangUpLogged(handle);
  auto* clock = platform::CurrentPlatform().clock;
  // Stops as soon as the dialer calls the handle invalid, meaning the connection is gone, or after
  // 20 polls 300 ms apart, about 6 s; the function returns either way.
  for (uint32_t poll = 0; poll < kHangUpPolls; ++poll) {
    DialState state;
    if (TheDialer().GetConnectStatus(handle, state) == platform::kDialErrorInvalidHandle) {
      WriteDebugLogId(1591);
      break;
    }
    clock->SleepFor(std::chrono::milliseconds(kHangUpPollIntervalMs));
  }
  // A new dial may have replaced the handle meanwhile; that one stays.
  DialHandle expected = handle;
  g_handle.compare_exchange_strong(expected, 0);
}

void RemoveOldConnection() {
  WriteLog("Enum and disconnect old connection", kLogInfo);
  auto& dialer = TheDialer();
  std::vector<platform::DialConnection> connections;
  size_t needed = 0;
  // A first call with size 0 learns the needed size; up to three more calls retry while the list
  // still does not fit, after which the remaining error is logged and nothing is hung up.
  uint32_t code = dialer.EnumConnections(0, connections, needed);
  // The list may grow between the size query and the read; a few rounds settle it.
  for (int round = 0; code == platform::kDialErrorBufferTooSmall && round < 3; ++round)
    code = dialer.EnumConnections(needed, connections, needed);
  if (code != 0) {
    LogCallFailure("RasEnumConnections", code);
    return;
  }
  for (const auto& connection : connections) {
    if (connection.entry_name != kDialEntryName) continue;
    DialState state;
    // A matching leftover that is not Connected is left alone, and the search still ends at it.
    if (dialer.GetConnectStatus(connection.handle, state) == 0 && state == DialState::Connected) {
      if (HangUpLogged(connection.handle)) {
        // g_handle is cleared only when the leftover is this process's own dial.
        DialHandle own = connection.handle;
        g_handle.compare_exchange_strong(own, 0);
      }
    }
    break;  // only the first match
  }
}

int32_t ApplyTunnelRoutes(bool log, const TunnelRoutes& routes) {
  // Both sets are cut to their IPv4 elements before the helper sees them; the route mode is passed
  // through for the helper to choose what to apply.
  const std::string white = FilterIPv4List(routes.white_set);
  const std::string black = FilterIPv4List(routes.black_set);
  const int32_t hr = platform::CurrentPlatform().route_helper->ApplyRoutes(
      kBrandAdapter, white, black, routes.route_mode);
  if (hr < 0) {
    LogRouteHelperFailure("ApplyRoutes", hr);
    return hr;
  }
  if (log) WriteLogId(kLogInfo, 329);
  return hr;
}

int32_t RemoveTunnelRoutes(bool log, const TunnelRoutes& routes) {
  const std::string white = FilterIPv4List(routes.white_set);
  const std::string black = FilterIPv4List(routes.black_set);
  auto* helper = platform::CurrentPlatform().route_helper;
  int32_t first_failure = 0;
  // The two sets are handled independently: a black-set failure does not stop the white set's
  // removal, and the earlier failure is the one returned.
  if (!black.empty()) {
    int32_t hr = helper->DeleteHostRoutes(black, 0);
    if (hr < 0) {
      LogRouteHelperFailure("DeleteHostRoutes", hr);
      first_failure = hr;
    }
  }
  if (!white.empty()) {
    int32_t hr = helper->RemoveRoutes(white, kBrandAdapter);
    if (hr < 0) {
      LogRouteHelperFailure("RemoveRoutes", hr);
      if (first_failure == 0) first_failure = hr;
    }
  }
  // The success line needs both calls to have succeeded or been skipped.
  if (first_failure == 0 && log) WriteLogId(kLogInfo, 331);
  return first_failure;
}

void ClearTunnelRoutes(bool log, const TunnelRoutes& routes) {
  // Uses the same test under which DialTunnel applied routes, so a configuration that needed none
  // removes and logs nothing.
  if (!TunnelRoutesNeeded(routes)) return;
  if (log) WriteLogId(kLogInfo, 356);
  RemoveTunnelRoutes(log, routes);
}

platform::DialHandle DialConnectionHandle() { return g_handle.load(); }

void SetDialCancelled(bool cancelled) { g_dial_cancelled.store(cancelled); }
bool DialCancelled() { return g_dial_cancelled.load(); }

DialWatchdog SetDialWatchdog(DialWatchdog watchdog) {
  std::lock_guard lock(g_watchdog_mutex);
  // The previous hooks are returned so the caller can restore them.
  DialWatchdog previous = std::move(g_watchdog);
  g_watchdog = std::move(watchdog);
  return previous;
}

}  // namespace veltrano
