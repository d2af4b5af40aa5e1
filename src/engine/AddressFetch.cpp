/*
 * Carries out the orchestrator's address-fetch action. It checks the action object and the connect
 * state, then posts to the callback URL. It keeps only the IPv4 addresses of the returned list,
 * replaces their host routes through the route helper and adds them to the shared pop-route
 * values. Last it posts to the acknowledgement URL. Both posts share headers and timeouts, and the
 * route update runs under the pop-routes lock so it does not interleave with the other thread that
 * re-adds the same list.
 */
#include "engine/AddressFetch.h"

#include <algorithm>
#include <cctype>

#include "engine/ConnectWorker.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"
#include "platform/Platform.h"
#include "session/HostRoutes.h"
#include "session/OrchestratorUrls.h"

namespace veltrano {

namespace {

// The callback's answer: the text between its first "[" and the next "]", quotes removed.
std::string AddressList(const std::string& answer) {
  const size_t open = answer.find('[');
  const size_t start = open == std::string::npos ? 0 : open + 1;
  const size_t close = answer.find(']', start);
  std::string list =
      answer.substr(start, close == std::string::npos ? std::string::npos : close - start);
  list.erase(std::remove(list.begin(), list.end(), '"'), list.end());
  return list;
}

// One POST of the callback kind: JSON, empty body, the heartbeat's headers.
bool PostCallback(const std::string& url, const std::string& customer_id, const std::string& token,
                  std::string& answer) {
  CHttpClient client(kCallbackTimeoutMs, kCallbackTimeoutMs);
  uint32_t status = 0;
  const uint32_t error = client.PostRequest(url, "", answer, status, customer_id, GetDeviceSerial(),
                                            true, "", "X-FH-AUTH-HEADER:" + token, "type:windows");
  // Only transport error 0 with status 200 counts as success. Anything else is logged with both
  // numbers (log 366) and the answer is ignored.
  if (error != 0 || status != 200) {
    WriteDebugLogId(366, {error, status});
    return false;
  }
  return true;
}

}  // namespace

std::string CallbackAckUrl(const std::string& callback_url) {
  return callback_url.substr(0, callback_url.find('?'));
}

bool IsOrchestratorUrl(const std::string& url) {
  const std::string auth_url = GetSettingString("AuthUrl");
  const std::string host = ToLowerAscii(UrlHost(url));
  // An empty host never matches, so a URL whose host cannot be read is refused even when AuthUrl
  // has no host either.
  return !host.empty() && host == ToLowerAscii(UrlHost(auth_url)) && UrlScheme(url) == UrlScheme(auth_url);
}

bool FetchBypassAddresses(const std::string& action_object, const std::string& customer_id,
                          const std::string& token) {
  // The match is the exact text `"action":2` with no space. The URL is then read only from the
  // text after that match, so a "callbackUrl" of an earlier object is not used.
  const size_t at = action_object.find("\"action\":2");
  if (at == std::string::npos) return false;
  WriteLogId(kLogInfo, 363);
  const ConnectValues values = LastConnectValues();
  // This snapshot is taken outside the lock and serves only the enabled check. The routes
  // themselves are re-read under the lock below.
  if (!values.pop_routes_enabled) return false;
  const std::string callback_url = GetJsonString(action_object.substr(at), "callbackUrl");
  if (callback_url.empty()) return false;
  // The request carries the session token: it goes to the orchestrator and nowhere else.
  if (!IsOrchestratorUrl(callback_url)) {
    WriteLogF(kLogWarn, "Ignored a callback URL outside the orchestrator: %s", {callback_url});
    return false;
  }

  std::string answer;
  if (!PostCallback(callback_url, customer_id, token, answer)) return false;
  const std::string list = AddressList(answer);
  WriteDebugLogId(364, {list});
  // Only addresses go to the helper service.
  const std::string checked = FilterIPv4List(list);
  platform::RouteHelper* routes = platform::CurrentPlatform().route_helper;
  if (checked.empty() || !routes) {
    WriteLogF(kLogWarn, "No address to route around the tunnel in: %s", {list});
    return false;
  }

  {
    // The connectivity reaction re-adds the same list on another thread.
    auto pop_lock = LockPopRoutes();
    // Re-read under the lock so the append builds on the latest pop routes and not on the copy
    // taken before the callback post.
    const ConnectValues current = LastConnectValues();
    // The earlier routes for these addresses are removed before the add. A failed delete is only
    // logged and the fetch goes on.
    platform::HResult hr = routes->DeleteHostRoutes(checked, 0);
    if (hr < 0)
      WriteLogF(kLogError, "Helper service method %s failed with code 0x%08X",
                {"DeleteHostRoutes", hr});
    // The addresses are remembered and published before the add, so a failed add still leaves them
    // in both places.
    RememberHostRoutes(checked);
    const std::string pop_routes =
        current.pop_routes.empty() ? checked : current.pop_routes + "," + checked;
    SetPopRoutes(pop_routes, current.pop_route_index);
    int32_t index = -1;
    hr = routes->AddHostRoutes(checked, kBrandAdapter, index);
    // An "already exists" result counts as success.
    if (hr < 0 && hr != platform::kHrAlreadyExists) {
      WriteLogF(kLogError, "Helper service method %s failed with code 0x%08X",
                {"AddHostRoutes", hr});
      return false;
    }
    // The adapter index is recorded only when none was stored yet. Example: a stored -1 and a
    // returned 12 store 12, while a stored 5 stays 5.
    if (current.pop_route_index < 0 && index >= 0) SetPopRoutes(pop_routes, index);
  }

  std::string ack_answer;
  // The acknowledgement is sent only after the routes are in place. If it fails the result is
  // false, but the routes stay.
  if (!PostCallback(CallbackAckUrl(callback_url), customer_id, token, ack_answer)) return false;
  WriteLogId(kLogInfo, 365);
  return true;
}

}  // namespace veltrano
