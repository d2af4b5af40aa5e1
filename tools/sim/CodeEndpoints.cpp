// Verification codes by SMS and e-mail: sending one (to confirm a sign-in, or to reset a
// forgotten password) and its delivery status.
//
// A user's "signIn" may hold "smsCode" (the code sent; default 135790), "smsDelivery" (the
// delivery states the status polls answer, in order, the last repeating; default [0]) and
// "smsSendLimit" (sends allowed in a run before the answer is 429; 0 = no limit). Reset codes
// come from the user's "reset": "code" (default 246810), "delivery", "sendLimit".
#include "Accounts.h"
#include "ClientCredentials.h"
#include "Simulator.h"

namespace veltrano::sim {

namespace {

using nlohmann::json;

constexpr char kDefaultSmsCode[] = "135790";
constexpr char kDefaultResetCode[] = "246810";

const json& Section(const User& user, const char* name) {
  static const json kEmpty = json::object();
  auto it = user.extra.find(name);
  return it != user.extra.end() && it->is_object() ? *it : kEmpty;
}

std::vector<int> States(const json& config, const char* key) {
  std::vector<int> states;
  auto it = config.find(key);
  if (it != config.end() && it->is_array()) {
    for (const json& state : *it) {
      if (state.is_number_integer()) states.push_back(state.get<int>());
    }
  }
  return states;
}

void Refuse(Exchange& ex, int status, int code, const std::string& message,
            const std::string& i18n_key = {}) {
  nlohmann::ordered_json answer = {{"code", code}, {"message", message}};
  if (!i18n_key.empty()) answer["i18nKey"] = i18n_key;
  ex.Reply(status, answer);
}

void CheckClientHeaders(Exchange& ex) {
  if (!ex.req.has_header("sn")) ex.Violation("missing sn");
  if (!ex.req.has_header("customerId")) ex.Violation("missing customerId header");
}

// Sends a code for a session whose user is in the body, once the limit allows it.
void SendFor(Simulator& sim, Exchange& ex, const FactorSession& session, const std::string& channel,
             const json& config, const char* code_key, const char* default_code,
             const char* delivery_key, const char* limit_key) {
  const Tenant* tenant = sim.scenario().FindById(session.customer_id);
  std::string name;
  if (tenant == nullptr ||
      (!ReadClientCredential(sim, ex, "encryptAccountName", "accountName", &name) &&
       !ReadClientCredential(sim, ex, "encryptAccountName", "username", &name))) {
    Refuse(ex, 400, 400, "Cannot read the account name");
    return;
  }
  if (name != session.user) {
    Refuse(ex, 403, 1025, "The verification session has expired", "verification.session.expired");
    return;
  }
  Accounts& accounts = Accounts::Get();
  const int limit = config.value(limit_key, 0);
  if (limit > 0 && accounts.SendCount(session.customer_id, session.user, channel) >= limit) {
    Refuse(ex, 429, 429, "Too many verification codes requested, try again later",
           "verification.rate.limited");
    return;
  }
  accounts.RememberCode(session.customer_id, session.user, channel,
                        config.value(code_key, std::string(default_code)));
  ex.Reply(200, {{"code", 0}, {"id", accounts.NewDelivery(States(config, delivery_key))}});
}

// POST /api/mobile/v2/verification/send: the sign-in's SMS (middle token in the "middleToken"
// header) or a reset code ("forgetPasswordMiddleToken" in the body).
void SendCode(Simulator& sim, Exchange& ex) {
  CheckClientHeaders(ex);
  int64_t customer_id = 0;
  if (!ReadNumericCustomerId(ex, &customer_id)) return;
  const json& b = ex.json;
  Accounts& accounts = Accounts::Get();
  const bool reset = b.contains("forgetPasswordMiddleToken");
  std::string token =
      reset ? b.value("forgetPasswordMiddleToken", "") : ex.req.get_header_value("middleToken");
  std::string channel = "sms";
  if (reset) {
    const std::string send_type = b.value("sendType", "");
    if (send_type != "phone" && send_type != "mailbox")
      ex.Violation("sendType is not phone or mailbox");
    if (b.value("type", "") != "Custom") ex.Violation("type is not Custom");
    const std::string lang = b.value("lang", "");
    if (lang != "en" && lang != "zh") ex.Violation("lang is not en or zh");
    channel = "reset-" + send_type;
  } else if (!b.contains("phoneNumber") || !b["phoneNumber"].is_string()) {
    ex.Violation("SMS send without phoneNumber");
  }
  std::optional<FactorSession> session = accounts.FindSession(token);
  if (!session || session->kind != channel || session->customer_id != customer_id) {
    Refuse(ex, 403, 1025, "The verification session has expired", "verification.session.expired");
    return;
  }
  const Tenant* tenant = sim.scenario().FindById(customer_id);
  const User* user = tenant ? FindUser(*tenant, session->user) : nullptr;
  if (user == nullptr) {
    Refuse(ex, 400, 1108, "The user does not exist", "user.not.exist");
    return;
  }
  if (reset) {
    SendFor(sim, ex, *session, channel, Section(*user, "reset"), "code", kDefaultResetCode,
            "delivery", "sendLimit");
  } else {
    SendFor(sim, ex, *session, channel, Section(*user, "signIn"), "smsCode", kDefaultSmsCode,
            "smsDelivery", "smsSendLimit");
  }
}

// POST /api/mobile/smsStatus {"id","type":"sms"|"email"}
void DeliveryStatus(Simulator&, Exchange& ex) {
  const std::string type = ex.json.is_object() ? ex.json.value("type", "") : std::string();
  if (type != "sms" && type != "email") ex.Violation("status type is not sms or email");
  std::optional<int> state =
      Accounts::Get().NextDeliveryState(ex.json.is_object() ? ex.json.value("id", "") : "");
  if (!state) {
    Refuse(ex, 404, 404, "Unknown delivery");
    return;
  }
  ex.Reply(200, {{"code", *state}});
}

}  // namespace

std::vector<Route> CodeRoutes() {
  return {
      {"POST", "/api/mobile/v2/verification/send", BodyKind::kJson, SendCode},
      {"POST", "/api/mobile/smsStatus", BodyKind::kJson, DeliveryStatus},
  };
}

}  // namespace veltrano::sim
