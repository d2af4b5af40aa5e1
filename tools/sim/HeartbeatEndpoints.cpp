// Staying connected: the heartbeat with the orchestrator's scripted actions, the callback that
// hands out addresses to route around the tunnel (and its acknowledgement), and the disconnect
// notification. What a tenant's answers carry comes from the scenario's "heartbeat" and
// "disconnect" sections (keyed by the tenant's customerId).
#include <map>
#include <mutex>
#include <utility>

#include "Faults.h"
#include "SimServer.h"
#include "Simulator.h"
#include "Tokens.h"

namespace veltrano::sim {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr char kIntranetBody[] = "{\"intranetMode\":true}";

// Heartbeats per token, over the token's life and since its last successful connect (a token
// outlives reconnects, so a script can count either way).
class HeartbeatCounts {
 public:
  static HeartbeatCounts& Get() {
    static HeartbeatCounts counts;
    return counts;
  }

  // Counts one heartbeat; {total, since the last connect}, this one included.
  std::pair<int, int> Count(const std::string& token) {
    std::lock_guard lock(mutex_);
    Counts& counts = counts_[token];
    return {++counts.total, ++counts.since_connect};
  }
  void Connected(const std::string& token) {
    std::lock_guard lock(mutex_);
    counts_[token].since_connect = 0;
  }

 private:
  struct Counts {
    int total = 0;
    int since_connect = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Counts> counts_;
};

// What a script step or the disconnect section makes of an answer.
struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool kick_off = false;  // the action list orders the session's end
};

bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

std::string RequestOrigin(const Simulator& sim) {
  Connection* connection = SimServer::CurrentConnection();
  bool https = connection != nullptr && std::string(connection->scheme()) == "https";
  return https ? sim.HttpsOrigin() : sim.HttpOrigin();
}

void ReplaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// The tenant's entry of a scenario section; an empty object when there is none.
json TenantSection(const Simulator& sim, const char* section, int64_t customer_id) {
  const json& raw = sim.scenario().raw;
  if (!raw.is_object() || !raw.contains(section) || !raw[section].is_object()) return {};
  auto it = raw[section].find(std::to_string(customer_id));
  return it != raw[section].end() && it->is_object() ? *it : json::object();
}

bool Flag(const json& config, const char* key) {
  auto it = config.find(key);
  return it != config.end() && it->is_boolean() && it->get<bool>();
}

ordered_json InvalidTokenBody() {
  return {{"code", 401}, {"message", "The token is invalid"}, {"invalidReasonCode", 2}};
}

// Builds the answer an entry describes: "actions" as the action list of a 200 answer,
// "answer" members merged into it, or "status"/"body" replacing it; "headers" added.
bool BuildAnswer(const Simulator& sim, const json& entry, const std::string& where,
                 ScriptedAnswer* out, std::string* error) {
  ordered_json answer = {{"code", 0}, {"actionDataList", ordered_json::array()}};
  if (entry.contains("actions")) {
    const json& actions = entry["actions"];
    if (!actions.is_array()) return Fail(error, where + ".actions: expected an array");
    for (const json& action : actions) {
      if (!action.is_object()) return Fail(error, where + ".actions: expected objects");
      json written = action;
      auto url = written.find("callbackUrl");
      if (url != written.end() && url->is_string()) {
        std::string text = url->get<std::string>();
        ReplaceAll(text, "{self}", RequestOrigin(sim));
        *url = text;
      }
      auto code = written.find("action");
      if (code != written.end() && code->is_number_integer() && code->get<int>() == 1)
        out->kick_off = true;
      answer["actionDataList"].push_back(ordered_json::parse(written.dump()));
    }
  }
  if (entry.contains("answer")) {
    if (!entry["answer"].is_object()) return Fail(error, where + ".answer: expected an object");
    for (const auto& [key, value] : entry["answer"].items()) {
      if (value.is_null()) {
        answer.erase(key);
      } else {
        answer[key] = ordered_json::parse(value.dump());
      }
    }
  }
  if (entry.contains("status")) {
    const json& status = entry["status"];
    if (!status.is_number_integer() || status.get<int>() < 100 || status.get<int>() > 599)
      return Fail(error, where + ".status: expected an HTTP status 100-599");
    out->status = status.get<int>();
  }
  if (entry.contains("body")) {
    const json& body = entry["body"];
    out->body = body.is_string() ? body.get<std::string>() : body.dump();
  } else if (out->status == 401) {
    out->body = InvalidTokenBody().dump();
  } else if (out->status != 200) {
    out->body = json{{"code", out->status}, {"message", "Scripted failure"}}.dump();
  } else {
    out->body = answer.dump();
  }
  if (entry.contains("headers") &&
      !ReadHeaderObject(entry["headers"], where + ".headers", &out->headers, error)) {
    return false;
  }
  return true;
}

void Send(Exchange& ex, const ScriptedAnswer& answer) {
  bool is_json = !json::parse(answer.body, nullptr, false).is_discarded();
  ex.res.status = answer.status;
  ex.res.set_content(answer.body, is_json ? "application/json" : "text/plain");
  for (const auto& [name, value] : answer.headers) ex.res.set_header(name, value);
}

// A scenario section the simulator cannot read is the scenario's fault, not the client's:
// answered 500 with the reason, not recorded as a violation.
void ScenarioError(Exchange& ex, const std::string& error) {
  ex.Reply(500, {{"code", 500}, {"message", "scenario: " + error}});
}

void CheckClientHeaders(Exchange& ex) {
  if (ex.req.get_header_value("type") != "windows") ex.Violation("type is not windows");
  if (ex.req.get_header_value("sn").empty()) ex.Violation("missing sn");
}

// The session the token header names, with the header checks of every endpoint here; answers
// 401 and returns nullopt when the token is not a live one of this run.
std::optional<TokenOwner> RequireSession(Simulator& sim, Exchange& ex) {
  CheckClientHeaders(ex);
  std::optional<TokenOwner> owner =
      FindIssuedToken(sim, ex.req.get_header_value("X-FH-AUTH-HEADER"));
  if (!owner) {
    ex.Reply(401, InvalidTokenBody());
    return std::nullopt;
  }
  if (ex.req.get_header_value("customerId") != std::to_string(owner->customer_id))
    ex.Violation("customerId header differs from the session");
  return owner;
}

void Heartbeat(Simulator& sim, Exchange& ex) {
  std::optional<TokenOwner> owner = RequireSession(sim, ex);
  if (!owner) return;
  if (!ex.body.empty() && ex.body != kIntranetBody)
    ex.Violation("heartbeat body is neither empty nor {\"intranetMode\":true}");

  const std::string token = ex.req.get_header_value("X-FH-AUTH-HEADER");
  const auto [total, since_connect] = HeartbeatCounts::Get().Count(token);
  const json config = TenantSection(sim, "heartbeat", owner->customer_id);
  const int count = Flag(config, "perConnect") ? since_connect : total;
  const std::string where = "heartbeat." + std::to_string(owner->customer_id) + ".script";

  json step = json::object();
  if (config.contains("script")) {
    if (!config["script"].is_array()) return ScenarioError(ex, where + ": expected an array");
    for (const json& entry : config["script"]) {
      if (!entry.is_object() || !entry.contains("at") || !entry["at"].is_number_integer())
        return ScenarioError(ex, where + ": every step needs an integer \"at\"");
      if (entry["at"].get<int>() == count) {
        step = entry;
        break;
      }
    }
  }
  ScriptedAnswer answer;
  std::string error;
  if (!BuildAnswer(sim, step, where + "[at=" + std::to_string(count) + "]", &answer, &error))
    return ScenarioError(ex, error);
  Send(ex, answer);
  // Only later requests see the revocation; this answer still goes out.
  if (answer.kick_off && answer.status == 200 && Flag(config, "revokeOnKickOff"))
    RevokeToken(token);
}

// POST <callbackUrl>: with a query it hands out the addresses, without one it is the client's
// acknowledgement.
void PopIps(Simulator& sim, Exchange& ex) {
  std::optional<TokenOwner> owner = RequireSession(sim, ex);
  if (!owner) return;
  if (!ex.body.empty()) ex.Violation("callback with a body");
  if (ex.req.target.find('?') == std::string::npos) {
    ex.Reply(200, {{"code", 0}});
    return;
  }
  const json config = TenantSection(sim, "heartbeat", owner->customer_id);
  json list = config.contains("popIps") ? config["popIps"] : json::array();
  bool texts = list.is_array();
  for (const json& item : list) texts = texts && item.is_string();
  if (!texts) {
    return ScenarioError(ex, "heartbeat." + std::to_string(owner->customer_id) +
                                 ".popIps: expected an array of texts");
  }
  ex.ReplyJsonText(200, list.dump());
}

void CheckDisconnectBody(Exchange& ex, const TokenOwner& owner) {
  const json& b = ex.json;
  if (!b.is_object()) {
    ex.Violation("disconnect body is not an object");
    return;
  }
  for (const char* key : {"customerId", "sn", "mobileActionLogType", "supportAction"}) {
    if (!b.contains(key)) ex.Violation(std::string("disconnect body lacks ") + key);
  }
  if (b.contains("customerId")) {
    if (!b["customerId"].is_number_integer()) {
      ex.Violation("customerId is not a number");
    } else if (b["customerId"].get<int64_t>() != owner.customer_id) {
      ex.Violation("customerId differs from the session");
    }
  }
  if (b.contains("sn") && b["sn"] != ex.req.get_header_value("sn"))
    ex.Violation("sn header differs from the body");
  if (b.contains("mobileActionLogType")) {
    const json& type = b["mobileActionLogType"];
    if (!type.is_number_integer() || type.get<int64_t>() < 1 || type.get<int64_t>() > 4)
      ex.Violation("mobileActionLogType is not 1-4");
  }
  if (b.contains("supportAction") && b["supportAction"] != true)
    ex.Violation("supportAction is not true");
}

// The token stays valid: a disconnect ends the tunnel, not the session.
void Disconnect(Simulator& sim, Exchange& ex) {
  std::optional<TokenOwner> owner = RequireSession(sim, ex);
  if (!owner) return;
  CheckDisconnectBody(ex, *owner);
  ScriptedAnswer answer;
  std::string error;
  if (!BuildAnswer(sim, TenantSection(sim, "disconnect", owner->customer_id),
                   "disconnect." + std::to_string(owner->customer_id), &answer, &error)) {
    return ScenarioError(ex, error);
  }
  Send(ex, answer);
}

}  // namespace

void NoteConnected(const std::string& token) { HeartbeatCounts::Get().Connected(token); }

std::vector<Route> HeartbeatRoutes() {
  return {
      {"POST", "/api/mobile/v2/heartbeat", BodyKind::kRaw, Heartbeat},
      {"POST", "/api/mobile/v2/pop/ips", BodyKind::kRaw, PopIps},
      {"POST", "/api/mobile/v2/disconnect", BodyKind::kJson, Disconnect},
  };
}

}  // namespace veltrano::sim
