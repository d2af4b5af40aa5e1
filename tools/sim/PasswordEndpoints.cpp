// Forgotten-password reset (how the account may be reset, then the new password with a code) and
// the signed-in user's password change.
//
// A user's "reset": {"method": 0 either, 1 SMS only, 2 e-mail only, 3 unavailable (default 0),
// "phone", "mailbox" (masked; "" for none), "code", "delivery", "sendLimit"}. Scenario switch
// "resetService": false answers the mode request with 404. New passwords must match every rule
// of the tenant (RulesFor), else 406 with an "i18nKey".
#include <regex>

#include "Accounts.h"
#include "ClientCredentials.h"
#include "Simulator.h"
#include "Tokens.h"

namespace veltrano::sim {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr char kDefaultPhone[] = "138****0000";
constexpr char kDefaultMailbox[] = "a***@example.test";

// The HTTP status and the body "code" are separate values, e.g. status 400 with code 1007.
void Refuse(Exchange& ex, int status, int code, const std::string& message,
            const std::string& i18n_key) {
  ex.Reply(status, {{"code", code}, {"message", message}, {"i18nKey", i18n_key}});
}

// The user's "reset" object from its scenario entry, or a shared empty object, so value() calls
// fall back to their defaults.
const json& ResetSection(const User& user) {
  static const json kEmpty = json::object();
  auto it = user.extra.find("reset");
  return it != user.extra.end() && it->is_object() ? *it : kEmpty;
}

// The tenant and the user a reset body names; answers the refusal itself when there is none.
const User* NamedUser(Simulator& sim, Exchange& ex, const Tenant** tenant) {
  int64_t customer_id = 0;
  if (!ReadNumericCustomerId(ex, &customer_id)) return nullptr;
  *tenant = sim.scenario().FindById(customer_id);
  if (*tenant == nullptr) {
    Refuse(ex, 400, 1007, "Customer not found", "customer.not.exist");
    return nullptr;
  }
  std::string name;
  if (!ReadClientCredential(sim, ex, "encryptAccountName", "username", &name)) {
    Refuse(ex, 400, 400, "Cannot read the account name", "request.invalid");
    return nullptr;
  }
  // *tenant stays set even when the user is not found; callers read it only after a non-null user.
  const User* user = FindUser(**tenant, name);
  if (user == nullptr) Refuse(ex, 400, 1108, "The user does not exist", "user.not.exist");
  return user;
}

// The first rule of the tenant the password breaks; empty when it keeps them all.
std::string BrokenRule(const Simulator& sim, const Tenant& tenant, const std::string& password) {
  // Uses the tenant's own rules when it has them, else the scenario's. Each pattern must match the
  // whole password because regex_match is used, so ".{8,}" rejects "abc". The regex is compiled
  // again on every call, and the English message of the first failing rule is returned.
  for (const PasswordRule& rule : sim.scenario().RulesFor(&tenant).rules) {
    if (!std::regex_match(password, std::regex(rule.pattern, std::regex::ECMAScript)))
      return rule.message.en;
  }
  return {};
}

// POST /api/mobile/v2/forgotpassword/mode
void ResetMode(Simulator& sim, Exchange& ex) {
  // Defaults to true, so only an explicit false gives 404.
  if (!sim.scenario().raw.value("resetService", true)) {
    ex.Reply(404, {{"code", 404}, {"message", "Not found"}});
    return;
  }
  const Tenant* tenant = nullptr;
  const User* user = NamedUser(sim, ex, &tenant);
  if (user == nullptr) return;
  const json& reset = ResetSection(*user);
  // A missing key gives the default masked value; an explicit "" means the channel is absent and
  // suppresses its token below.
  const std::string phone = reset.value("phone", std::string(kDefaultPhone));
  const std::string mailbox = reset.value("mailbox", std::string(kDefaultMailbox));
  Accounts& accounts = Accounts::Get();
  // "method" is echoed as stored; this endpoint does not limit which channels get tokens by it.
  ordered_json answer = {{"code", 0},
                         {"resetPwdMethod", reset.value("method", 0)},
                         {"phone", phone},
                         {"mailbox", mailbox}};
  // One middle token per available channel, each a session tagged "reset-phone" or
  // "reset-mailbox"; ResetPassword later demands the tag that matches verifiCodeType.
  if (!phone.empty())
    answer["phoneMiddleToken"] =
        accounts.NewSession(MakeSession(tenant->customer_id, user->name, "reset-phone"));
  if (!mailbox.empty()) {
    answer["emailMiddleToken"] =
        accounts.NewSession(MakeSession(tenant->customer_id, user->name, "reset-mailbox"));
  }
  ex.Reply(200, answer);
}

// POST /api/mobile/v2/forgotpassword
void ResetPassword(Simulator& sim, Exchange& ex) {
  const Tenant* tenant = nullptr;
  const User* user = NamedUser(sim, ex, &tenant);
  if (user == nullptr) return;
  const json& b = ex.json;
  // Violations are only recorded; the request goes on.
  if (!b.contains("resetTimes") || !b["resetTimes"].is_number_integer())
    ex.Violation("reset without resetTimes");
  const std::string type = b.value("verifiCodeType", "");
  if (type != "phone" && type != "mailbox") ex.Violation("verifiCodeType is not phone or mailbox");
  // A type other than phone or mailbox gives a tag such as "reset-", which no ResetMode session
  // carries, so it ends in the expired-session refusal.
  const std::string channel = "reset-" + type;
  Accounts& accounts = Accounts::Get();
  const std::string token = b.value("middleToken", "");
  std::optional<FactorSession> session = accounts.FindSession(token);
  // The token must be of this channel, tenant and user; a phone token sent with verifiCodeType
  // "mailbox", or another user's token, is refused as expired.
  if (!session || session->kind != channel || session->customer_id != tenant->customer_id ||
      session->user != user->name) {
    Refuse(ex, 400, 1025, "The reset session has expired", "reset.session.expired");
    return;
  }
  // Compared with the code last sent for this user and channel; when none was sent, every code is
  // wrong.
  std::optional<std::string> sent = accounts.SentCode(tenant->customer_id, user->name, channel);
  if (!sent || b.value("verification", "") != *sent) {
    // The failure is noted against the token instead of ending the session here.
    accounts.NoteFailure(token);
    Refuse(ex, 400, 1111, "Incorrect verification code", "verification.code.wrong");
    return;
  }
  std::string password;
  if (!ReadClientCredential(sim, ex, "encryptPassword", "password", &password)) {
    Refuse(ex, 400, 400, "Cannot read the password", "request.invalid");
    return;
  }
  // The rules are checked only after the code has passed.
  if (std::string broken = BrokenRule(sim, *tenant, password); !broken.empty()) {
    Refuse(ex, 400, 406, broken, "password.rule.violated");
    return;
  }
  // The password is stored before the token is ended, and ending it keeps the same token from
  // resetting again.
  accounts.SetPassword(tenant->customer_id, user->name, password);
  accounts.EndSession(token);
  ex.Reply(200, {{"code", 0}, {"success", true}});
}

// POST /api/mobile/v2/resetpassword (signed in: "X-FH-AUTH-HEADER")
void ChangePassword(Simulator& sim, Exchange& ex) {
  // Header problems are only recorded; the change still proceeds.
  if (ex.req.get_header_value("type") != "windows") ex.Violation("type is not windows");
  std::optional<TokenOwner> owner =
      FindIssuedToken(sim, ex.req.get_header_value("X-FH-AUTH-HEADER"));
  // A missing token, unknown tenant or unknown user all give the same 401.
  const Tenant* tenant = owner ? sim.scenario().FindById(owner->customer_id) : nullptr;
  const User* user = tenant ? FindUser(*tenant, owner->user) : nullptr;
  if (user == nullptr) {
    ex.Reply(401, {{"code", 401}, {"message", "The token is invalid"}, {"invalidReasonCode", 2}});
    return;
  }
  if (ex.req.get_header_value("customerId") != std::to_string(tenant->customer_id))
    ex.Violation("customerId header differs from the session");
  std::string old_password;
  std::string new_password;
  if (!ReadClientCredential(sim, ex, "oldEncryptPassword", "oldPassword", &old_password) ||
      !ReadClientCredential(sim, ex, "newEncryptPassword", "newPassword", &new_password)) {
    Refuse(ex, 400, 400, "Cannot read the passwords", "request.invalid");
    return;
  }
  Accounts& accounts = Accounts::Get();
  // The old password is checked before the new one, so a wrong old password gives 1109 even when
  // the new one also breaks a rule.
  if (old_password != accounts.Password(tenant->customer_id, user->name, user->password)) {
    Refuse(ex, 400, 1109, "The old password is incorrect", "old.password.wrong");
    return;
  }
  if (std::string broken = BrokenRule(sim, *tenant, new_password); !broken.empty()) {
    Refuse(ex, 400, 406, broken, "password.rule.violated");
    return;
  }
  accounts.SetPassword(tenant->customer_id, user->name, new_password);
  ex.Reply(200, {{"code", 0}});
}

}  // namespace

std::vector<Route> PasswordRoutes() {
  return {
      {"POST", "/api/mobile/v2/forgotpassword/mode", BodyKind::kJson, ResetMode},
      {"POST", "/api/mobile/v2/forgotpassword", BodyKind::kJson, ResetPassword},
      {"POST", "/api/mobile/v2/resetpassword", BodyKind::kJson, ChangePassword},
  };
}

}  // namespace veltrano::sim
