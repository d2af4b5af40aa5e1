// Sign-in: password, token and one-time-code sign-in, the asynchronous approval poll, and
// sign-out. What a user's sign-in leads to comes from the scenario ("signIn" of the user).
#include <openssl/rand.h>

#include <chrono>
#include <map>
#include <mutex>

#include "Accounts.h"
#include "ClientCredentials.h"
#include "SimServer.h"
#include "Simulator.h"
#include "Tokens.h"
#include "Totp.h"

namespace veltrano::sim {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Used when a user's "signIn" object does not set otpKey, recoverCode or phoneNumber.
constexpr char kDefaultOtpKey[] = "JBSWY3DPEHPK3PXP";  // an authenticator bound before the run
constexpr char kDefaultRecoverCode[] = "7F3A9C2155D0B4E1";
constexpr char kDefaultPhone[] = "138****0000";
// A credential encrypted longer ago than this (or ahead of now) is suspicious.
constexpr int64_t kCredentialClockSlackMs = 10 * 60 * 1000;

// One asynchronous sign-in waiting for approval, counted by the status polls it has received.
struct PendingPoll {
  int64_t customer_id = 0;
  std::string user;
  int polls = 0;
  int polls_until_approved = 1;  // negative: never
  bool approved = false;
};

// Run-time state shared by the sign-in endpoints (one request thread each).
class AuthState {
 public:
  // One instance is shared by all request threads, and every member below takes mutex_.
  static AuthState& Get() {
    static AuthState state;
    return state;
  }

  // Each successful sign-in gets a fresh 32-hex-digit token mapped to its owner; earlier tokens of
  // the same user stay valid.
  std::string Issue(int64_t customer_id, const std::string& user) {
    std::string token = RandomHex(16);
    std::lock_guard lock(mutex_);
    tokens_[token] = {customer_id, user};
    return token;
  }
  std::optional<TokenOwner> FindToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return std::nullopt;
    return it->second;
  }
  // The token is marked revoked even if it was never issued here, which is how a scenario's preset
  // token is turned off, because FindIssuedToken checks the revoked set before the presets.
  // Returns whether an issued token was removed.
  bool Revoke(const std::string& token) {
    std::lock_guard lock(mutex_);
    bool known = tokens_.erase(token) > 0;
    revoked_[token] = true;
    return known;
  }
  bool WasRevoked(const std::string& token) {
    std::lock_guard lock(mutex_);
    return revoked_.count(token) > 0;
  }

  // The poll starts with zero polls and not approved; its 16-hex-digit ID fits the poll route's
  // pattern.
  std::string NewPoll(int64_t customer_id, const std::string& user, int polls_until_approved) {
    std::string id = RandomHex(8);
    std::lock_guard lock(mutex_);
    polls_[id] = {customer_id, user, 0, polls_until_approved, false};
    return id;
  }
  // -1 unknown, 0 pending, 1 approved (counting this poll).
  int Poll(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = polls_.find(id);
    if (it == polls_.end()) return -1;
    PendingPoll& poll = it->second;
    // The poll is counted before the check, so polls_until_approved 3 answers pending, pending,
    // approved. Values 0 or 1 approve at the first poll, and a negative value never does. Once
    // approved, a poll stays approved.
    ++poll.polls;
    if (poll.polls_until_approved >= 0 && poll.polls >= poll.polls_until_approved)
      poll.approved = true;
    return poll.approved ? 1 : 0;
  }
  // The poll of that ID for that user, once approved; removed when taken.
  bool TakeApproved(const std::string& id, int64_t customer_id, const std::string& user) {
    std::lock_guard lock(mutex_);
    auto it = polls_.find(id);
    if (it == polls_.end() || !it->second.approved || it->second.customer_id != customer_id ||
        it->second.user != user) {
      return false;
    }
    polls_.erase(it);
    return true;
  }

 private:
  // Two lowercase hex digits per random byte, high nibble first.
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

  std::mutex mutex_;
  std::map<std::string, TokenOwner> tokens_;
  std::map<std::string, bool> revoked_;
  std::map<std::string, PendingPoll> polls_;
};

// The client escapes quote, backslash and slash before it encrypts.
std::string UndoClientEscapes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() &&
        (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == '/')) {
      ++i;
    }
    out += text[i];
  }
  return out;
}

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A missing or non-object "signIn" gives a static empty object, so callers look keys up without
// checks and the reference stays valid.
const json& SignInConfig(const User& user) {
  static const json kEmpty = json::object();
  auto it = user.extra.find("signIn");
  return it != user.extra.end() && it->is_object() ? *it : kEmpty;
}

// Only a string value counts; any other type gives the default.
std::string ConfigText(const json& config, const char* key, const std::string& def) {
  auto it = config.find(key);
  return it != config.end() && it->is_string() ? it->get<std::string>() : def;
}

// Only integer JSON numbers count, so 1.5 or "3" give the default.
int ConfigInt(const json& config, const char* key, int def) {
  auto it = config.find(key);
  return it != config.end() && it->is_number_integer() ? it->get<int>() : def;
}

// Preset tokens of the scenario: valid from the start, for tests that begin signed in.
std::optional<TokenOwner> FindPresetToken(const Simulator& sim, const std::string& token) {
  if (token.empty()) return std::nullopt;
  for (const Tenant& tenant : sim.scenario().tenants) {
    for (const User& user : tenant.users) {
      if (ConfigText(SignInConfig(user), "token", "") == token)
        return TokenOwner{tenant.customer_id, user.name};
    }
  }
  return std::nullopt;
}

// The search resumes after the inserted value, so a value that contains the placeholder is not
// expanded again.
void Replace(std::string& text, const std::string& placeholder, const std::string& value) {
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// Picks the origin for the scheme the request arrived on; without a current connection it uses the
// HTTP origin.
std::string RequestOrigin(const Simulator& sim) {
  Connection* connection = SimServer::CurrentConnection();
  bool https = connection != nullptr && std::string(connection->scheme()) == "https";
  return https ? sim.HttpsOrigin() : sim.HttpOrigin();
}

// Wire-contract checks of a sign-in body; broken ones are recorded, the request goes on.
void CheckSignInBody(Exchange& ex) {
  const json& b = ex.json;
  auto is_true = [&](const char* key) {
    return b.contains(key) && b[key].is_boolean() && b[key].get<bool>();
  };
  auto is_bool = [&](const char* key) { return b.contains(key) && b[key].is_boolean(); };
  auto is_text = [&](const json& o, const char* key) {
    return o.contains(key) && o[key].is_string();
  };
  if (!is_true("support2FA")) ex.Violation("sign-in body lacks support2FA");
  if (!is_true("supportPollByRequestId")) ex.Violation("sign-in body lacks supportPollByRequestId");
  // The SMS verification sign-in has always been sent without the privacy member.
  if (!is_bool("agreeToPrivacy") && !b.contains("verification"))
    ex.Violation("sign-in body lacks agreeToPrivacy");
  if (!is_bool("otpLogin")) ex.Violation("sign-in body lacks otpLogin");
  if (!is_true("supportOtp")) ex.Violation("sign-in body lacks supportOtp");
  if (!is_text(b, "deviceId")) ex.Violation("sign-in body lacks deviceId");
  if (!is_text(b, "privacyVersion")) ex.Violation("sign-in body lacks privacyVersion");
  const json* trace = b.contains("traceExtraInfo") && b["traceExtraInfo"].is_object()
                          ? &b["traceExtraInfo"]
                          : nullptr;
  if (trace == nullptr || trace->value("opsType", "") != "Windows" || !is_text(*trace, "sn") ||
      !is_text(*trace, "internalIp") || !is_text(*trace, "hostName") ||
      !is_text(*trace, "opsVersion")) {
    ex.Violation("sign-in body lacks traceExtraInfo");
  }
  // Either encrypted field needs an integer rsaType, even though ReadClientCredential falls back
  // to a default when it is absent.
  if ((b.contains("encryptPassword") || b.contains("encryptAccountName")) &&
      !(b.contains("rsaType") && b["rsaType"].is_number_integer())) {
    ex.Violation("encrypted sign-in without rsaType");
  }
}

void CheckClientHeaders(Exchange& ex) {
  if (ex.req.get_header_value("type") != "windows") ex.Violation("type is not windows");
  if (!ex.req.has_header("sn")) ex.Violation("missing sn");
}

void Refuse(Exchange& ex, int status, int code, const std::string& message) {
  ex.Reply(status, {{"code", code}, {"message", message}});
}

// Issues a new auth token on every call and echoes the scenario's process and OS lists when set.
// The recovery code is added only when a key was bound during this sign-in.
void SignedIn(Exchange& ex, const Tenant& tenant, const User& user, const json& config,
              bool with_recover_code) {
  ordered_json answer = {
      {"code", 0},
      {"X-FH-AUTH-HEADER", AuthState::Get().Issue(tenant.customer_id, user.name)},
      {"accountName", user.name}};
  if (config.contains("processList"))
    answer["windowsProcessNameExpression"] = config["processList"];
  if (config.contains("osList")) answer["windowsVersionList"] = config["osList"];
  answer["allowChangePass"] = config.value("allowChangePass", true);
  answer["needResetPassword"] = config.value("needResetPassword", false);
  if (with_recover_code)
    answer["otpRecoverCode"] = ConfigText(config, "recoverCode", kDefaultRecoverCode);
  ex.Reply(200, answer);
}

// The authenticator key the user's codes are checked against: bound in this run, else the
// scenario's ("otpKey"), else the default.
std::string UserOtpKey(int64_t customer_id, const User& user, const json& config) {
  if (auto bound = Accounts::Get().BoundOtpKey(customer_id, user.name)) return *bound;
  return ConfigText(config, "otpKey", kDefaultOtpKey);
}

int64_t NowSeconds() { return NowMillis() / 1000; }

// First factor done: ask for the code (with a key to bind when none is bound yet), or check the
// code that came with the middle token. "expireMiddleToken" makes every middle token stale.
void OneTimeCodeStep(Exchange& ex, const Tenant& tenant, const User& user, const json& config,
                     bool bind) {
  const json& b = ex.json;
  const int64_t customer_id = tenant.customer_id;
  Accounts& accounts = Accounts::Get();
  if (b.contains("otpMiddleToken")) {
    const std::string token =
        b["otpMiddleToken"].is_string() ? b["otpMiddleToken"].get<std::string>() : "";
    std::optional<FactorSession> session = accounts.FindSession(token);
    // An unknown or removed token, a wrong kind, customer or user, or expireMiddleToken set all
    // answer 1025.
    if (!session || session->kind != "otp" || session->customer_id != customer_id ||
        session->user != user.name || config.value("expireMiddleToken", false)) {
      Refuse(ex, 403, 1025, "The one-time code session has expired");
      return;
    }
    // A binding session checks the code against the key being bound, so the key is only bound once
    // a code made from it arrives.
    const std::string key =
        session->otp_key.empty() ? UserOtpKey(customer_id, user, config) : session->otp_key;
    const std::string code = b.contains("supportOtpCode") && b["supportOtpCode"].is_string()
                                 ? b["supportOtpCode"].get<std::string>()
                                 : std::string();
    // The code is checked against the current second; each wrong code counts toward
    // kMaxCodeFailures, after which the token answers 1025.
    if (!TotpMatches(key, code, NowSeconds())) {
      accounts.NoteFailure(token);
      Refuse(ex, 403, 1112, "Incorrect one-time code");
      return;
    }
    // The session ends before the answer, so a middle token signs in once; the key is bound only
    // after a correct code.
    accounts.EndSession(token);
    if (!session->otp_key.empty()) accounts.BindOtpKey(customer_id, user.name, session->otp_key);
    SignedIn(ex, tenant, user, config, !session->otp_key.empty());
    return;
  }
  FactorSession session = MakeSession(customer_id, user.name, "otp");
  // A key is offered only when binding was asked and none is bound yet; it is the scenario's
  // otpKey if set, else a new random key.
  if (bind && !accounts.BoundOtpKey(customer_id, user.name))
    session.otp_key = ConfigText(config, "otpKey", NewTotpKey());
  ordered_json answer = {
      {"code", 0}, {"otpMiddleToken", accounts.NewSession(session)}, {"accountName", user.name}};
  if (!session.otp_key.empty()) answer["otpKey"] = session.otp_key;
  ex.Reply(200, answer);
}

// POST .../recoverOtpKey {"otpMiddleToken","recoverCode","customerId":"<digits>"}: a lost
// authenticator; the answer carries a new key to bind and a new middle token.
void RecoverOtpKey(Simulator& sim, Exchange& ex) {
  const json& b = ex.json;
  if (!b.is_object() || !b.contains("customerId") || !b["customerId"].is_string())
    ex.Violation("recovery customerId is not a quoted number");
  Accounts& accounts = Accounts::Get();
  const std::string token = b.value("otpMiddleToken", "");
  std::optional<FactorSession> session = accounts.FindSession(token);
  // Each lookup depends on the one before, so a session whose tenant or user is not in the
  // scenario answers as expired.
  const Tenant* tenant = session ? sim.scenario().FindById(session->customer_id) : nullptr;
  const User* user = tenant ? FindUser(*tenant, session->user) : nullptr;
  if (!session || session->kind != "otp" || user == nullptr) {
    Refuse(ex, 403, 1025, "The one-time code session has expired");
    return;
  }
  if (b.value("customerId", "") != std::to_string(session->customer_id))
    ex.Violation("recovery customerId differs from the session");
  const json& config = SignInConfig(*user);
  // A wrong recovery code counts against the same session as wrong one-time codes.
  if (b.value("recoverCode", "") != ConfigText(config, "recoverCode", kDefaultRecoverCode)) {
    accounts.NoteFailure(token);
    Refuse(ex, 403, 1114, "Invalid recovery code");
    return;
  }
  // The old token ends and a fresh "otp" session carries a new key, so the next OneTimeCodeStep
  // with the new token binds it when the code matches.
  accounts.EndSession(token);
  FactorSession fresh = MakeSession(session->customer_id, user->name, "otp", NewTotpKey());
  const std::string key = fresh.otp_key;
  ex.Reply(200, {{"code", 0},
                 {"otpKey", key},
                 {"accountName", user->name},
                 {"otpMiddleToken", accounts.NewSession(fresh)}});
}

// The steps run in this order: headers, customerId type, body checks, tenant, account name, user.
// A request without a password is then a token re-sign-in. Otherwise the user's "outcome" picks
// locked, fail, one-time code, SMS, asynchronous approval or plain success.
void SignIn(Simulator& sim, Exchange& ex) {
  const json& b = ex.json;
  CheckClientHeaders(ex);
  // This is the only body check that refuses the request; the ones in CheckSignInBody just record.
  if (!b.is_object() || !b.contains("customerId") || !b["customerId"].is_number_integer()) {
    ex.Violation("customerId is not a number");
    Refuse(ex, 400, 400, "Bad request");
    return;
  }
  CheckSignInBody(ex);
  const int64_t customer_id = b["customerId"].get<int64_t>();
  if (ex.req.get_header_value("customerId") != std::to_string(customer_id)) {
    ex.Violation("customerId header differs from the body");
  }
  const Tenant* tenant = sim.scenario().FindById(customer_id);
  if (tenant == nullptr) {
    Refuse(ex, 400, 1007, "Customer not found");
    return;
  }
  std::string name;
  if (!ReadClientCredential(sim, ex, "encryptAccountName", "accountName", &name)) {
    Refuse(ex, 400, 400, "Cannot read the account name");
    return;
  }
  const User* user = nullptr;
  // The loop has no break, so the last user of that name wins, where FindUser returns the first.
  for (const User& u : tenant->users) {
    if (u.name == name) user = &u;
  }
  const bool has_password = b.contains("encryptPassword") || b.contains("password");
  const std::string token = ex.req.get_header_value("X-FH-AUTH-HEADER");
  // An unknown user gets the same 1108 as a wrong password.
  if (user == nullptr) {
    Refuse(ex, 403, 1108, "Incorrect user name or password");
    return;
  }
  const json& config = SignInConfig(*user);
  const std::string outcome = ConfigText(config, "outcome", "ok");

  // The token path returns before the outcome is read, so locked, fail and second-factor outcomes
  // apply only to password sign-ins.
  if (!has_password) {
    // Token re-sign-in: the saved session stands in for the password and the second factor.
    std::optional<TokenOwner> owner = FindIssuedToken(sim, token);
    if (!owner || owner->customer_id != customer_id || owner->user != user->name) {
      ex.Reply(401, {{"code", 401}, {"message", "The token is invalid"}, {"invalidReasonCode", 2}});
      return;
    }
    if (!b.contains("automaticLogin") || !b["automaticLogin"].is_boolean()) {
      ex.Violation("token sign-in without automaticLogin");
    }
    SignedIn(ex, *tenant, *user, config, false);
    return;
  }
  // Checked before the password is read, so a locked account answers 1110 whatever password came.
  if (outcome == "locked") {
    Refuse(ex, 403, 1110, "The account is locked, try again later");
    return;
  }
  std::string password;
  if (!ReadClientCredential(sim, ex, "encryptPassword", "password", &password)) {
    Refuse(ex, 400, 400, "Cannot read the password");
    return;
  }
  // Compared with the password changed in this run, else with the scenario's.
  if (password != Accounts::Get().Password(customer_id, user->name, user->password)) {
    Refuse(ex, 403, 1108, "Incorrect user name or password");
    return;
  }
  // Code and message come from the scenario, and every other sign-in config key except the listed
  // control keys is copied in, so a scenario can add members to the refusal.
  if (outcome == "fail") {
    ordered_json answer = ordered_json::object();
    answer["code"] = ConfigInt(config, "code", 1108);
    answer["message"] = ConfigText(config, "message", "Sign-in refused");
    for (const auto& [key, value] : config.items()) {
      if (key != "outcome" && key != "status" && key != "code" && key != "message" &&
          key != "token")
        answer[key] = value;
    }
    ex.Reply(ConfigInt(config, "status", 403), answer);
    return;
  }
  if (outcome == "otp" || outcome == "otp_bind") {
    OneTimeCodeStep(ex, *tenant, *user, config, outcome == "otp_bind");
    return;
  }
  if (outcome == "sms") {
    // The first round returns a middle token and the masked phone. The second compares
    // verification with the last code remembered for the "sms" channel, without looking at any
    // middle token.
    if (b.contains("verification")) {
      std::optional<std::string> sent = Accounts::Get().SentCode(customer_id, user->name, "sms");
      if (!b["verification"].is_string() || !sent || b["verification"] != *sent) {
        Refuse(ex, 403, 1111, "Incorrect verification code");
        return;
      }
      SignedIn(ex, *tenant, *user, config, false);
      return;
    }
    ex.Reply(200, {{"code", 0},
                   {"phoneNumber", ConfigText(config, "phoneNumber", kDefaultPhone)},
                   {"middleToken",
                    Accounts::Get().NewSession(MakeSession(customer_id, user->name, "sms"))}});
    return;
  }
  if (outcome == "async") {
    // "pollAgain": a server that answers every re-sent request with yet another poll.
    if (b.contains("requestIdForPoll") && !config.value("pollAgain", false)) {
      if (!b["requestIdForPoll"].is_string() ||
          !AuthState::Get().TakeApproved(b["requestIdForPoll"].get<std::string>(), customer_id,
                                         user->name)) {
        Refuse(ex, 403, 1113, "The sign-in has not been approved");
        return;
      }
      SignedIn(ex, *tenant, *user, config, false);
      return;
    }
    std::string id = AuthState::Get().NewPoll(customer_id, user->name,
                                              ConfigInt(config, "pollsUntilApproved", 1));
    std::string url = ConfigText(config, "pollUrl", "{self}/api/mobile/v2/auth/result/{id}");
    Replace(url, "{self}", RequestOrigin(sim));
    std::string self_localhost = RequestOrigin(sim);
    Replace(self_localhost, "127.0.0.1", "localhost");
    Replace(url, "{self_localhost}", self_localhost);
    url = sim.ResolveDomain(url);
    Replace(url, "{id}", id);
    ex.Reply(200, {{"code", 0},
                   {"requestIdForPoll", id},
                   {"authResultCheckUrl", url},
                   {"authResultCheckInterval", ConfigInt(config, "pollInterval", 1)},
                   {"authResultCheckTimes", ConfigInt(config, "pollTimes", 5)}});
    return;
  }
  // An unrecognised outcome is recorded as a scenario violation and then answered as "ok".
  if (outcome != "ok") ex.Violation("scenario: unknown sign-in outcome " + outcome);
  SignedIn(ex, *tenant, *user, config, false);
}

// The ID is the route's hex capture. resultCode is 0 once approved and 1 while pending; an unknown
// ID gets 404.
void PollResult(Simulator&, Exchange& ex) {
  CheckClientHeaders(ex);
  if (!ex.body.empty()) ex.Violation("poll with a body");
  std::string id = ex.req.matches.size() > 1 ? std::string(ex.req.matches[1]) : std::string();
  int state = AuthState::Get().Poll(id);
  if (state < 0) {
    Refuse(ex, 404, 404, "Not found");
    return;
  }
  ex.Reply(200, {{"code", 0}, {"resultCode", state == 1 ? 0 : 1}});
}

// Any issued or preset token that is still valid may sign out; revoking a preset token invalidates
// it for later requests too.
void SignOut(Simulator& sim, Exchange& ex) {
  CheckClientHeaders(ex);
  const json& b = ex.json;
  if (!b.is_object() || !b.contains("mobileActionLogType") ||
      !b["mobileActionLogType"].is_number_integer()) {
    ex.Violation("signout body lacks mobileActionLogType");
  }
  const std::string token = ex.req.get_header_value("X-FH-AUTH-HEADER");
  if (!FindIssuedToken(sim, token)) {
    ex.Reply(401, {{"code", 401}, {"message", "The token is invalid"}, {"invalidReasonCode", 2}});
    return;
  }
  AuthState::Get().Revoke(token);
  ex.Reply(200, {{"code", 0}});
}

}  // namespace

// The encrypted member wins when present. If it is not a string or fails to decrypt, the result is
// false without trying the plain member. Escapes are undone only on decrypted text.
bool ReadClientCredential(const Simulator& sim, Exchange& ex, const char* encrypted_key,
                          const char* plain_key, std::string* value) {
  const json& b = ex.json;
  if (b.contains(encrypted_key)) {
    if (!b[encrypted_key].is_string()) return false;
    // rsaType defaults to kRsaOaepSha256 when absent or not an integer.
    int rsa_type = b.contains("rsaType") && b["rsaType"].is_number_integer()
                       ? b["rsaType"].get<int>()
                       : kRsaOaepSha256;
    std::string plain;
    int64_t millis = 0;
    if (!sim.keys().DecryptCredential(b[encrypted_key].get<std::string>(), rsa_type, &plain,
                                      &millis))
      return false;
    // A time stamp more than ten minutes from now, in either direction, is recorded as a
    // violation, but the value is still accepted.
    if (std::llabs(NowMillis() - millis) > kCredentialClockSlackMs)
      ex.Violation("stale credential time stamp");
    *value = UndoClientEscapes(plain);
    return true;
  }
  if (b.contains(plain_key) && b[plain_key].is_string()) {
    *value = b[plain_key].get<std::string>();
    return true;
  }
  return false;
}

// On failure it has already replied 400, so callers only need to return.
bool ReadNumericCustomerId(Exchange& ex, int64_t* customer_id) {
  if (!ex.json.is_object() || !ex.json.contains("customerId") ||
      !ex.json["customerId"].is_number_integer()) {
    ex.Violation("customerId is not a number");
    ex.Reply(400, {{"code", 400}, {"message", "Bad request"}});
    return false;
  }
  *customer_id = ex.json["customerId"].get<int64_t>();
  return true;
}

const User* FindUser(const Tenant& tenant, const std::string& name) {
  for (const User& u : tenant.users) {
    if (u.name == name) return &u;
  }
  return nullptr;
}

std::string IssueToken(int64_t customer_id, const std::string& user) {
  return AuthState::Get().Issue(customer_id, user);
}

bool IsIssuedToken(const std::string& token) {
  return AuthState::Get().FindToken(token).has_value();
}

bool IsIssuedToken(const Simulator& sim, const std::string& token) {
  return FindIssuedToken(sim, token).has_value();
}

// Checks issued tokens first, then the revoked set, then scenario presets. Revocation therefore
// hides a preset token, while a token issued here is found before either check.
std::optional<TokenOwner> FindIssuedToken(const Simulator& sim, const std::string& token) {
  if (auto owner = AuthState::Get().FindToken(token)) return owner;
  if (AuthState::Get().WasRevoked(token)) return std::nullopt;
  return FindPresetToken(sim, token);
}

void RevokeToken(const std::string& token) { AuthState::Get().Revoke(token); }

// The poll route captures the hex ID into matches[1] and takes a raw body, so PollResult can
// insist it is empty; sign-out is accepted with or without the /api/mobile/v2 prefix.
std::vector<Route> AuthRoutes() {
  return {
      {"POST", "/api/mobile/v2/auth", BodyKind::kJson, SignIn},
      {"POST", "/api/mobile/v2/auth/result/([0-9a-f]+)", BodyKind::kRaw, PollResult},
      {"POST", "(?:/api/mobile/v2)?/signout", BodyKind::kJson, SignOut},
      {"POST", "/api/mobile/v2/recoverOtpKey", BodyKind::kJson, RecoverOtpKey},
  };
}

}  // namespace veltrano::sim
