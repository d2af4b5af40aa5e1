// Connect: the connection profile ("/api/mobile/v2/connect") of each mode, the filter list
// download and the gateway check URLs of the two dialer modes. What a tenant's connect answers
// comes from the scenario's "connect" section (keyed by the tenant's customerId).
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "SimServer.h"
#include "Simulator.h"
#include "Tokens.h"

#ifndef ZORVIK_DIGEST_SUFFIX
#error "ZORVIK_DIGEST_SUFFIX must come from the build (VELTRANO_DIGEST_SUFFIX)"
#endif

namespace veltrano::sim {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Served paths must match the route patterns in ConnectRoutes, whose first capture group is the
// customerId or the check ID.
constexpr char kFilterPrefix[] = "/api/mobile/v2/filter/";
constexpr char kVcpeCheckPrefix[] = "/api/mobile/v2/gateway/vcpe/";
constexpr char kDcpeCheckPrefix[] = "/api/mobile/v2/gateway/dcpe/";
// The header with the check value of a served filter list: MD5 over the bytes and the build's
// digest suffix, as the client remembers it.
constexpr char kFilterVerifyHeader[] = "Filter-Verify";

// One gateway check handed out by a VCPE or DCPE connect answer. GatewayCheckPoll reads it back by
// the check ID in the URL.
struct GatewayCheck {
  bool dcpe = false;
  int64_t customer_id = 0;
  // Counts every poll of this ID, including one on the other mode's prefix that is then answered
  // with 404.
  int polls = 0;
  int ready_after = 1;  // negative: never
  // Poll answers read this copy taken at connect time, not the scenario section at poll time.
  json config;          // the tenant's "connect" section
};

// Checks handed out by connect answers, polled by the clients (one request thread each).
class ConnectState {
 public:
  // A function-local static, so it is built once on first use, in a thread-safe way, and shared by
  // all request threads.
  static ConnectState& Get() {
    static ConnectState state;
    return state;
  }

  // The ID is drawn outside the lock; only the map insertion needs it.
  std::string NewCheck(GatewayCheck check) {
    std::string id = RandomHex(8);
    std::lock_guard lock(mutex_);
    checks_[id] = std::move(check);
    return id;
  }
  // The check after counting this poll; nullopt for an unknown ID.
  std::optional<GatewayCheck> Poll(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = checks_.find(id);
    if (it == checks_.end()) return std::nullopt;
    ++it->second.polls;
    return it->second;
  }
  // Counts a connect of the tenant; true while its "reject" rule still applies.
  bool TakeReject(int64_t customer_id, int times) {
    std::lock_guard lock(mutex_);
    int& used = rejects_[customer_id];
    if (times >= 0 && used >= times) return false;
    ++used;
    return true;
  }

 private:
  // Each random byte becomes two lowercase hex digits, high nibble first (0xA7 becomes "a7").
  // Eight bytes give 16 characters, which the check routes' [0-9a-f]+ accepts.
  static std::string RandomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    return out;
  }

  // Guards both maps, because every request thread shares this one instance.
  std::mutex mutex_;
  std::map<std::string, GatewayCheck> checks_;
  std::map<int64_t, int> rejects_;
};

// URLs in answers use the scheme of the connection that carried this request, so a client reached
// over HTTPS is sent on over HTTPS.
std::string RequestOrigin(const Simulator& sim) {
  Connection* connection = SimServer::CurrentConnection();
  bool https = connection != nullptr && std::string(connection->scheme()) == "https";
  return https ? sim.HttpsOrigin() : sim.HttpOrigin();
}

// The tenant's "connect" section; an empty object when it has none.
json ConnectConfig(const Simulator& sim, int64_t customer_id) {
  const json& raw = sim.scenario().raw;
  if (!raw.is_object() || !raw.contains("connect") || !raw["connect"].is_object()) return {};
  const json& section = raw["connect"];
  auto it = section.find(std::to_string(customer_id));
  return it != section.end() && it->is_object() ? *it : json::object();
}

// A value of the wrong type falls back to the default, just like a missing one.
std::string Text(const json& config, const char* key, const std::string& def) {
  return config.contains(key) && config[key].is_string() ? config[key].get<std::string>() : def;
}

// Only integer JSON values count: "cpeId": "9" gives the default 7.
int Int(const json& config, const char* key, int def) {
  return config.contains(key) && config[key].is_number_integer() ? config[key].get<int>() : def;
}

// Makes the scenario's "mode" case-insensitive: "vcpe" is compared as "VCPE".
std::string UpperText(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The session the token header names; answers 401 and returns nullopt when it is not one of
// the tokens this run issued.
std::optional<TokenOwner> RequireToken(Simulator& sim, Exchange& ex) {
  std::optional<TokenOwner> owner =
      FindIssuedToken(sim, ex.req.get_header_value("X-FH-AUTH-HEADER"));
  if (!owner) {
    ex.Reply(401, {{"code", 401}, {"message", "The token is invalid"}, {"invalidReasonCode", 2}});
  }
  return owner;
}

// The filter list as the orchestrator writes it: each member name followed by `": ` and the
// value; the sets first in the client's order, any other member after them.
std::string FilterDocument(const json& filter) {
  std::string out = "{";
  auto member = [&out](const std::string& key, const json& value) {
    if (out.size() > 1) out += ", ";
    out += json(key).dump() + ": ";
    if (value.is_array()) {
      out += "[";
      for (size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + value[i].dump();
      out += "]";
    } else {
      out += value.dump();
    }
  };
  // The three sets come first in this fixed order, whatever order the scenario gives.
  for (const char* key : {"ipSetMode", "whiteIpSet", "blackIpSet"}) {
    if (filter.contains(key)) member(key, filter[key]);
  }
  // The other members follow in the iteration order of the json object, which sorts keys.
  for (const auto& [key, value] : filter.items()) {
    if (key != "ipSetMode" && key != "whiteIpSet" && key != "blackIpSet") member(key, value);
  }
  return out + "}";
}

json DefaultFilter() {
  return {{"ipSetMode", 1}, {"whiteIpSet", {"10.20.0.0/16"}}, {"blackIpSet", json::array()}};
}

// Hex MD5 of the served bytes followed by the build's suffix: 16 digest bytes give 32 lowercase
// hex characters.
std::string CheckValue(const std::string& bytes) {
  static constexpr char kSuffix[] = ZORVIK_DIGEST_SUFFIX;
  std::string data = bytes + kSuffix;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Wire-contract checks of a connect request; broken ones are recorded, the request goes on.
void CheckConnectRequest(Exchange& ex, const TokenOwner& owner) {
  if (ex.req.get_header_value("type") != "windows") ex.Violation("type is not windows");
  const std::string sn = ex.req.get_header_value("sn");
  if (sn.empty()) ex.Violation("missing sn");
  if (ex.req.get_header_value("customerId") != std::to_string(owner.customer_id))
    ex.Violation("customerId header differs from the session");
  const json& b = ex.json;
  if (!b.is_object()) {
    ex.Violation("connect body is not an object");
    return;
  }
  for (const char* key :
       {"internalIp", "deviceModel", "mobileVersion", "sn", "needIpsecKey", "deviceSupportMode",
        "supportFeature", "clientDeviceInfo", "connectExtraInfo", "mobileActionLogType"}) {
    if (!b.contains(key)) ex.Violation(std::string("connect body lacks ") + key);
  }
  if (b.value("deviceModel", "") != "windows") ex.Violation("deviceModel is not windows");
  if (b.contains("sn") && b["sn"] != sn) ex.Violation("sn header differs from the body");
  if (b.contains("mobileActionLogType")) {
    const json& type = b["mobileActionLogType"];
    // Only the integers 1, 2 and 4 pass; a string "1" is recorded as well.
    if (!type.is_number_integer() || (type != 1 && type != 2 && type != 4))
      ex.Violation("mobileActionLogType is not 1, 2 or 4");
  }
}

// Order: token, contract checks, then the tenant's reject rule, then the mode-specific answer,
// then the scenario's "answer" overrides. Each connect that reaches the reject rule counts toward
// its "times".
void Connect(Simulator& sim, Exchange& ex) {
  std::optional<TokenOwner> owner = RequireToken(sim, ex);
  if (!owner) return;
  CheckConnectRequest(ex, *owner);
  const json config = ConnectConfig(sim, owner->customer_id);

  if (config.contains("reject") && config["reject"].is_object()) {
    const json& reject = config["reject"];
    if (ConnectState::Get().TakeReject(owner->customer_id, Int(reject, "times", -1))) {
      // "code" comes first, then "message", then any other reject member. "status" and "times"
      // only steer the reply and are never sent.
      ordered_json answer = {{"code", Int(reject, "code", 401)}};
      if (reject.contains("message")) answer["message"] = reject["message"];
      for (const auto& [key, value] : reject.items()) {
        if (key != "code" && key != "status" && key != "times" && key != "message")
          answer[key] = value;
      }
      ex.Reply(Int(reject, "status", 401), answer);
      return;
    }
  }

  const std::string origin = RequestOrigin(sim);
  // INTRANET answers with connectMode NATIVE unless "connectMode" is given, and is the only mode
  // with mobileDetect true. A mode other than NATIVE, VCPE, DCPE or INTRANET gets only the common
  // members.
  const std::string mode = UpperText(Text(config, "mode", "NATIVE"));
  const bool intranet = mode == "INTRANET";
  const std::string site = Text(config, "siteTemplateId", "site-1");
  const int version = Int(config, "filterVersion", 3);
  const std::string customer = std::to_string(owner->customer_id);

  ordered_json answer;
  answer["code"] = 0;
  answer["connectMode"] = Text(config, "connectMode", intranet ? "NATIVE" : mode);
  answer["mobileDetect"] = intranet;
  answer["heartbeatUrl"] = origin + "/api/mobile/v2/heartbeat";
  answer["heartbeatInterval"] = 10;
  answer["mobileDetectMaxInvalidTime"] = 120000;
  // With tenant 1001 and the defaults, this becomes the origin followed by
  // /api/mobile/v2/filter/1001/site-1/3/list.json.
  answer["mobileTrafficDownloadUrl"] =
      origin + kFilterPrefix + customer + "/" + site + "/" + std::to_string(version) + "/list.json";
  answer["siteTemplateId"] = site;
  answer["mobileTrafficVersion"] = version;
  answer["popIpsEnable"] = false;
  answer["remoteIps"] = json::array();
  answer["lanAssignIp"] = "";
  answer["allowClientSpecifyMode"] = false;
  answer["connModeSwitchTime"] = -1;
  answer["commercialCrypto"] = false;
  answer["cpeId"] = Int(config, "cpeId", 7);
  answer["orchId"] = Int(config, "orchId", 3);
  answer["customerId"] = owner->customer_id;

  if (mode == "NATIVE") {
    answer["commuServerAddr"] = sim.ResolveDomain(Text(config, "commServer", "203.0.113.10"));
    json candidates = config.contains("candidateCommServers") ? config["candidateCommServers"]
                                                              : json::array({"203.0.113.11"});
    // "{comm}" names this simulator, so a scenario can put a live server behind a dead one.
    if (candidates.is_array()) {
      for (json& server : candidates) {
        if (server.is_string()) server = sim.ResolveDomain(server.get<std::string>());
      }
    }
    answer["candidateCommServers"] = candidates;
    answer["orchDomains"] = json::array();
  } else if (mode == "VCPE" || mode == "DCPE") {
    GatewayCheck check;
    check.dcpe = mode == "DCPE";
    check.customer_id = owner->customer_id;
    check.ready_after = Int(config, "readyAfterPolls", 1);
    check.config = config;
    // The check ID goes into checkStatusUrl, and later polls find the stored GatewayCheck by it.
    const std::string id = ConnectState::Get().NewCheck(check);
    answer["checkStatusUrl"] = origin + (check.dcpe ? kDcpeCheckPrefix : kVcpeCheckPrefix) + id;
    answer["checkRepeatTimes"] = Int(config, "checkRepeatTimes", 8);
    answer["specialCaseCode"] = Int(config, "specialCaseCode", 0);
    // Only VCPE gets the dial-up credentials in the connect answer; DCPE receives them from a
    // ready poll instead.
    if (!check.dcpe) {
      answer["vgwIp"] = Text(config, "gateway", "198.51.100.7");
      answer["publicIp"] = Text(config, "publicIp", "192.0.2.44");
      answer["ipsecName"] = Text(config, "ipsecName", "vpnuser");
      answer["ipsecPassword"] = Text(config, "ipsecPassword", "Dial#Pass1");
      answer["psk"] = Text(config, "psk", "Psk#Secret1");
    }
  }
  // A null value removes that member from the answer; any other value replaces or adds it.
  if (config.contains("answer") && config["answer"].is_object()) {
    for (const auto& [key, value] : config["answer"].items()) {
      if (value.is_null()) {
        answer.erase(key);
      } else {
        answer[key] = value;
      }
    }
  }
  ex.Reply(200, answer);
  // Called after the reply, with the same token header that RequireToken accepted.
  NoteConnected(ex.req.get_header_value("X-FH-AUTH-HEADER"));
}

// GET /api/mobile/v2/filter/<customerId>/<site>/<version>/list.json
void DownloadFilter(Simulator& sim, Exchange& ex) {
  if (!ex.req.has_header("sn")) ex.Violation("missing sn");
  std::optional<TokenOwner> owner = RequireToken(sim, ex);
  if (!owner) return;
  // matches[1] is the customerId segment. The site and version segments are not compared with the
  // scenario.
  const std::string customer = ex.req.matches.size() > 1 ? std::string(ex.req.matches[1]) : "";
  if (customer != std::to_string(owner->customer_id)) {
    ex.Reply(404, {{"code", 404}, {"message", "Not found"}});
    return;
  }
  const json config = ConnectConfig(sim, owner->customer_id);
  const std::string document =
      FilterDocument(config.contains("filter") && config["filter"].is_object() ? config["filter"]
                                                                               : DefaultFilter());
  ex.res.status = 200;
  // The check value is computed over the same string that is sent as the body.
  ex.res.set_header(kFilterVerifyHeader, CheckValue(document));
  ex.res.set_content(document, "application/json");
}

// POST <checkStatusUrl>: ready once the poll count reaches "readyAfterPolls".
void GatewayCheckPoll(Simulator& sim, Exchange& ex, bool dcpe) {
  if (!ex.body.empty()) ex.Violation("gateway check with a body");
  // The check must not be JSON; any Content-Type containing "json" is recorded.
  if (ex.req.get_header_value("Content-Type").find("json") != std::string::npos)
    ex.Violation("gateway check is not a form request");
  if (dcpe) {
    if (!ex.req.has_header("sn")) ex.Violation("missing sn");
    std::optional<TokenOwner> owner = RequireToken(sim, ex);
    if (!owner) return;
    if (ex.req.get_header_value("customerId") != std::to_string(owner->customer_id))
      ex.Violation("customerId header differs from the session");
  } else if (ex.req.has_header("X-FH-AUTH-HEADER")) {
    ex.Violation("vcpe check carries the session token");
  }
  const std::string id = ex.req.matches.size() > 1 ? std::string(ex.req.matches[1]) : "";
  std::optional<GatewayCheck> check = ConnectState::Get().Poll(id);
  if (!check || check->dcpe != dcpe) {
    ex.Reply(404, {{"code", 404}, {"message", "Not found"}});
    return;
  }
  // With readyAfterPolls 3, the first two polls answer not ready and the third and later ones
  // answer ready. 0 is ready on the first poll, and a negative value is never ready.
  const bool ready = check->ready_after >= 0 && check->polls >= check->ready_after;
  if (!dcpe) {
    ex.Reply(200, {{"code", 0}, {"active", ready}});
    return;
  }
  if (!ready) {
    // statusCode 1 with an empty popIp tells the DCPE client that the gateway is not ready yet.
    ex.Reply(200, {{"code", 0}, {"statusCode", 1}, {"popIp", ""}});
    return;
  }
  const json& config = check->config;
  ex.Reply(200, {{"code", 0},
                 {"statusCode", 0},
                 {"popIp", Text(config, "gateway", "198.51.100.9")},
                 {"ipsecName", Text(config, "ipsecName", "vpnuser")},
                 {"ipsecPassword", Text(config, "ipsecPassword", "Dial#Pass1")},
                 {"psk", Text(config, "psk", "Psk#Secret1")}});
}

}  // namespace

// Each regex's capture group fills ex.req.matches[1], which DownloadFilter and GatewayCheckPoll
// read.
std::vector<Route> ConnectRoutes() {
  return {
      {"POST", "/api/mobile/v2/connect", BodyKind::kJson, Connect},
      {"GET", "/api/mobile/v2/filter/([0-9]+)/[^/]+/[^/]+/list\\.json", BodyKind::kRaw,
       DownloadFilter},
      {"POST", "/api/mobile/v2/gateway/vcpe/([0-9a-f]+)", BodyKind::kRaw,
       [](Simulator& sim, Exchange& ex) { GatewayCheckPoll(sim, ex, false); }},
      {"POST", "/api/mobile/v2/gateway/dcpe/([0-9a-f]+)", BodyKind::kRaw,
       [](Simulator& sim, Exchange& ex) { GatewayCheckPoll(sim, ex, true); }},
  };
}

}  // namespace veltrano::sim
