/*
 * Builds the registration request, sends it to each configured communication server in turn over
 * HTTPS, and checks the answer before anything in it is used. RegistrationUrl turns a configured
 * server name into the only URL that is contacted. Register posts the JSON body there.
 * ParseRegistrationAnswer, with ValidEndpoint, accepts an answer only when every field is well
 * formed. A 401 from any server ends the whole round at once; any other failure moves on to the
 * next server and is remembered as the reason.
 */
#include "dispatch/Registration.h"

#include <cstdlib>

#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "platform/linux/RouteTable.h"

namespace veltrano::dispatch {

namespace {

// Passed to the client that is made fresh for each server.
constexpr uint32_t kConnectTimeoutMs = 5000;
constexpr uint32_t kReceiveTimeoutMs = 10000;

// "a.b.c.d:port" with a port of 1-65535.
bool ValidEndpoint(const std::string& endpoint) {
  const size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos) return false;
  const auto host = platform::ParseIPv4Prefix(endpoint.substr(0, colon));
  const std::string port = endpoint.substr(colon + 1);
  if (!host || host->length != 32 || endpoint.find('/') != std::string::npos || port.empty() ||
      port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  // Five digits still allow 99999, so the range is checked after conversion; "0" is refused as
  // well.
  const int number = std::atoi(port.c_str());
  return number >= 1 && number <= 65535;
}

}  // namespace

std::string RegistrationUrl(const std::string& server) {
  std::string authority = server;
  if (authority.rfind("https://", 0) == 0) authority.erase(0, 8);
  while (!authority.empty() && authority.back() == '/') authority.pop_back();
  // A host name or address with an optional port, nothing that could change the URL's meaning.
  if (authority.empty() || authority.find_first_not_of(
                               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:") !=
                               std::string::npos)
    return {};
  return "https://" + authority + kRegisterPath;
}

Registration ParseRegistrationAnswer(const std::string& body) {
  Registration result;
  const auto key = KeyFromBase64(GetJsonStringField(body, "serverPublicKey", ""));
  const std::string endpoint = GetJsonStringField(body, "endpoint", "");
  const std::string address = GetJsonStringField(body, "address", "");
  const size_t slash = address.find('/');
  const auto host = platform::ParseIPv4Prefix(address.substr(0, slash));
  int length = 32;
  if (slash != std::string::npos) {
    const std::string bits = address.substr(slash + 1);
    length = bits.empty() || bits.size() > 2 ||
                     bits.find_first_not_of("0123456789") != std::string::npos
                 ? -1
                 : std::atoi(bits.c_str());
  }
  // 25 is the fallback passed for an absent field.
  const int keepalive = GetJsonInt(body, "keepalive", 25);
  // Fields are checked in this order and only the first bad one is reported; nothing is copied
  // into the result unless all pass, so a refused answer keeps the outcome kFailed.
  if (!key) {
    result.message = "The answer has no valid serverPublicKey";
  } else if (!ValidEndpoint(endpoint)) {
    result.message = "The answer has no valid endpoint";
  } else if (!host || address.substr(0, slash).find('/') != std::string::npos || length < 8 ||
             length > 32) {
    result.message = "The answer has no valid address";
  } else if (keepalive < 0 || keepalive > 65535) {
    result.message = "The answer has no valid keepalive";
  } else {
    result.outcome = RegistrationOutcome::kRegistered;
    result.server_key = *key;
    result.endpoint = endpoint;
    result.address = host->address;
    result.prefix_length = static_cast<uint8_t>(length);
    result.keepalive = keepalive;
  }
  return result;
}

Registration Register(const ConnectionConfig& config, const WireGuardKey& public_key,
                      const std::atomic<bool>& cancel) {
  Registration last;
  last.message = "No communication server to register with";
  // The identifier strings go through atoi or atoll, so a non-numeric one is sent as 0; the serial
  // is JSON-escaped and only the public key is included.
  const std::string body = "{\"orchId\":" + std::to_string(std::atoi(config.orch_id.c_str())) +
                           ",\"cpeId\":" + std::to_string(std::atoi(config.cpe_id.c_str())) +
                           ",\"customerId\":" +
                           std::to_string(std::atoll(config.customer_id.c_str())) +
                           ",\"serial\":\"" + EscapeJsonString(config.serial) +
                           "\",\"publicKey\":\"" + KeyToBase64(public_key) + "\"}";
  for (const std::string& server : config.comm_servers) {
    // Checked before each server, not during a request, so a cancel waits for the request in
    // flight.
    if (cancel.load()) break;
    const std::string url = RegistrationUrl(server);
    if (url.empty()) {
      last.message = "Not a communication server address: " + server;
      continue;
    }
    CHttpClient client(kConnectTimeoutMs, kReceiveTimeoutMs);
    std::string answer;
    uint32_t status = 0;
    const uint32_t error = client.PostRequest(url, body, answer, status, config.customer_id,
                                              config.serial, true,
                                              "X-FH-AUTH-HEADER:" + config.token);
    if (error != 0) {
      last.message = server + ": transport error " + std::to_string(error);
      continue;
    }
    // A rejected token ends the round here instead of being tried on the remaining servers.
    if (status == 401) {
      Registration rejected;
      rejected.outcome = RegistrationOutcome::kRejected;
      rejected.server = server;
      rejected.message = server + " rejected the token";
      return rejected;
    }
    if (status != 200) {
      last.message = server + ": HTTP status " + std::to_string(status);
      continue;
    }
    Registration answered = ParseRegistrationAnswer(answer);
    answered.server = server;
    // A 200 with a malformed body counts like any other failure, and the next server is tried.
    if (answered.outcome == RegistrationOutcome::kRegistered) return answered;
    last.message = server + ": " + answered.message;
  }
  // With no servers this is the preset message; otherwise it is the reason from the last server
  // that failed.
  return last;
}

}  // namespace veltrano::dispatch
