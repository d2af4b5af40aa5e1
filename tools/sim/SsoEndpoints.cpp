// The tenant's sign-in methods ("api/mobile/auth/config") and a simulated identity provider for
// single sign-on: the provider's parameters, its authorize endpoint (PKCE checked, answered with
// a redirect to "com.zorvik://redirect") and the orchestrator's authorization-code exchange.
//
// Scenario section "authConfig": an object keyed by the tenant's customerId (as text):
//   {"supportedOrdinaryAuthentication": bool, "enableForgetPassword": bool,
//    "supportCusResource": bool, "dingTalk": [{organizationName, organizationId,
//    identityProvider, configUrl (default: the simulated DingTalk page below; "{self}" is this
//    server), user, deny}], "sso": {...}}
// Tenants without an entry offer password sign-in only.
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <map>
#include <mutex>

#include "Encoding.h"
#include "SimServer.h"
#include "Simulator.h"
#include "Tokens.h"

namespace veltrano::sim {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Every redirect of the simulated providers goes to this one address, and both authorize endpoints
// refuse any other redirect_uri.
constexpr char kRedirectUri[] = "com.zorvik://redirect";
// Serves both as the default configUrl of a tenant's sso entry and as the route of SsoParams.
constexpr char kSsoConfigPath[] = "/api/mobile/sso/params";
constexpr char kAuthorizePath[] = "/sim/idp/authorize";
constexpr char kDingTalkAuthorizePath[] = "/sim/dingtalk/authorize";

// What an authorize endpoint remembers about a code until the exchange takes it; the exchange
// checks the request against these fields.
struct IssuedCode {
  int64_t customer_id = 0;
  std::string user;
  std::string identity_provider;
  std::string challenge;  // empty without PKCE
  std::string method;
  // Non-empty only for DingTalk codes, which is how the exchange tells the two kinds apart.
  std::string organization_id;  // a DingTalk code: the organisation it was issued for
};

// Run-time state: codes handed out by the authorize endpoint, each good for one exchange, and
// the tokens the exchange issued.
class SsoState {
 public:
  // One process-wide instance shared by all handler threads; the mutex guards the code map.
  static SsoState& Get() {
    static SsoState state;
    return state;
  }
  // The random id is made outside the lock; 20 bytes give a 40-character id.
  std::string NewCode(IssuedCode code) {
    std::string id = RandomText(20);
    std::lock_guard lock(mutex_);
    codes_[id] = std::move(code);
    return id;
  }
  // Removes the code as it is found, so a second exchange with the same id fails.
  std::optional<IssuedCode> TakeCode(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = codes_.find(id);
    if (it == codes_.end()) return std::nullopt;
    IssuedCode code = it->second;
    codes_.erase(it);
    return code;
  }
  // Hex-encodes `bytes` random bytes, high nibble first: a byte 0xa7 becomes "a7", so the text is
  // twice as long as bytes.
  static std::string RandomText(size_t bytes) {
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

 private:
  std::mutex mutex_;
  std::map<std::string, IssuedCode> codes_;
};

// Entries are keyed by the customer id in decimal, e.g. 1001 under "1001". A missing section or
// entry, or one that is not an object, yields a shared empty object, so the callers' defaults
// apply.
const json& TenantAuthConfig(const Simulator& sim, int64_t customer_id) {
  static const json kNone = json::object();
  const json& raw = sim.scenario().raw;
  auto section = raw.find("authConfig");
  if (section == raw.end() || !section->is_object()) return kNone;
  auto entry = section->find(std::to_string(customer_id));
  return entry != section->end() && entry->is_object() ? *entry : kNone;
}

// The tenant's identity provider; null when the tenant has none ("sso": {} is one with defaults).
const json* SsoSection(const json& config) {
  auto it = config.find("sso");
  return it != config.end() && it->is_object() ? &*it : nullptr;
}

// Values that are not strings fall back to def, just like missing ones.
std::string Text(const json& object, const char* key, const std::string& def) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : def;
}

// Defaults to "veltrano-" followed by the id, e.g. "veltrano-42". Authorize uses the same function
// to find the tenant a client_id belongs to.
std::string ClientIdOf(const json& sso, int64_t customer_id) {
  return Text(sso, "clientId", "veltrano-" + std::to_string(customer_id));
}

// Built from the scheme of the connection the request came in on, so the URLs handed out point
// back to the same listener. Outside a connection it is the HTTP origin.
std::string RequestOrigin(const Simulator& sim) {
  Connection* connection = SimServer::CurrentConnection();
  bool https = connection != nullptr && std::string(connection->scheme()) == "https";
  return https ? sim.HttpsOrigin() : sim.HttpOrigin();
}

// Only records violations; the request still gets its answer.
void CheckClientHeaders(Exchange& ex) {
  if (ex.req.get_header_value("type") != "windows") ex.Violation("type is not windows");
  if (!ex.req.has_header("sn")) ex.Violation("missing sn");
}

// On a missing or non-integer customerId it both records the violation and replies 400, so callers
// just return.
bool ReadCustomerId(Exchange& ex, int64_t* customer_id) {
  if (!ex.json.is_object() || !ex.json.contains("customerId") ||
      !ex.json["customerId"].is_number_integer()) {
    ex.Violation("customerId is not a number");
    ex.Reply(400, {{"code", 400}, {"message", "Bad request"}});
    return false;
  }
  *customer_id = ex.json["customerId"].get<int64_t>();
  return true;
}

// Turns standard Base64 URL-safe: '+' becomes '-', '/' becomes '_', and '=' padding is dropped. A
// 32-byte SHA-256 digest gives 44 characters with one '=', so 43 here.
std::string Base64Url(const std::string& bytes) {
  std::string text = Base64Encode(bytes);
  std::string out;
  for (char c : text) {
    if (c == '+')
      out += '-';
    else if (c == '/')
      out += '_';
    else if (c != '=')
      out += c;
  }
  return out;
}

// The S256 challenge of a verifier: SHA-256 of its bytes, Base64url-encoded without padding,
// always 43 characters.
std::string S256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64Url(std::string(reinterpret_cast<char*>(digest), sizeof(digest)));
}

// RFC 7636: 43 to 128 characters of A-Z a-z 0-9 - . _ ~
bool IsValidVerifier(const std::string& verifier) {
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  for (unsigned char c : verifier) {
    if (!isalnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  }
  return true;
}

// Checks the alphabet only; an empty text passes, so callers check the length separately.
bool IsBase64UrlText(const std::string& text) {
  for (unsigned char c : text) {
    if (!isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// Keeps the unreserved characters and writes every other byte as %XX in upper-case hex: "a b"
// gives "a%20b", and "://" gives "%3A%2F%2F".
std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// POST api/mobile/auth/config {"customerId":N,"supportMailboxFind":true,"supportDingDing":true}
void AuthConfigAnswer(Simulator& sim, Exchange& ex) {
  CheckClientHeaders(ex);
  int64_t customer_id = 0;
  if (!ReadCustomerId(ex, &customer_id)) return;
  // Missing capability flags are recorded but do not stop the answer.
  if (ex.json.value("supportMailboxFind", false) != true ||
      ex.json.value("supportDingDing", false) != true) {
    ex.Violation("config query lacks supportMailboxFind or supportDingDing");
  }
  // An unknown tenant is refused with code 1007 before any configuration is read.
  if (sim.scenario().FindById(customer_id) == nullptr) {
    ex.Reply(400, {{"code", 1007}, {"message", "Customer not found"}});
    return;
  }
  const json& config = TenantAuthConfig(sim, customer_id);
  ordered_json configs = ordered_json::array();
  // At most one single sign-on item, listed before the DingTalk ones.
  if (const json* found = SsoSection(config)) {
    const json& sso = *found;
    ordered_json item = ordered_json::object();
    if (sso.contains("authType")) item["authType"] = sso["authType"];
    // authenticationProtocol defaults to "authorization-code" only when the scenario sets no
    // authType; with an authType and no protocol it is an empty string.
    item["authenticationProtocol"] =
        Text(sso, "authenticationProtocol", sso.contains("authType") ? "" : "authorization-code");
    item["identityProvider"] = Text(sso, "identityProvider", "idp-" + std::to_string(customer_id));
    // The default configUrl is the bare path of SsoParams, with no origin.
    item["configUrl"] = Text(sso, "configUrl", kSsoConfigPath);
    configs.push_back(item);
  }
  if (config.contains("dingTalk") && config["dingTalk"].is_array()) {
    for (const json& org : config["dingTalk"]) {
      ordered_json item = {{"authType", "ding-ding"}};
      for (const char* key : {"organizationName", "organizationId", "identityProvider"}) {
        if (org.contains(key)) item[key] = org[key];
      }
      // By default this is the simulated DingTalk page, with the organisation id as appid and the
      // redirect percent-encoded, e.g.
      // "{self}/sim/dingtalk/authorize?appid=org1&response_type=code&redirect_uri=com.zorvik%3A%2F%2Fredirect".
      std::string config_url =
          Text(org, "configUrl",
               "{self}" + std::string(kDingTalkAuthorizePath) +
                   "?appid=" + PercentEncode(Text(org, "organizationId", "")) +
                   "&response_type=code&redirect_uri=" + PercentEncode(kRedirectUri));
      // Every "{self}", including one in a configUrl the scenario wrote, becomes this request's
      // origin; the search restarts from the front after each replacement.
      for (size_t at = config_url.find("{self}"); at != std::string::npos;
           at = config_url.find("{self}"))
        config_url.replace(at, 6, RequestOrigin(sim));
      item["configUrl"] = config_url;
      configs.push_back(item);
    }
  }
  // Without an authConfig entry this means password sign-in only: ordinary authentication and
  // forgotten password on, customer resources off and an empty authConfigs list.
  ordered_json answer = {
      {"code", 0},
      {"supportedOrdinaryAuthentication", config.value("supportedOrdinaryAuthentication", true)},
      {"enableForgetPassword", config.value("enableForgetPassword", true)},
      {"supportCusResource", config.value("supportCusResource", false)},
      {"authConfigs", configs}};
  ex.Reply(200, answer);
}

// POST the provider's parameters {"customerId":N, "identityProvider":"..."}
void SsoParams(Simulator& sim, Exchange& ex) {
  CheckClientHeaders(ex);
  int64_t customer_id = 0;
  if (!ReadCustomerId(ex, &customer_id)) return;
  const json* found = SsoSection(TenantAuthConfig(sim, customer_id));
  // A tenant without an sso object gets a 404 (code 404) here.
  if (found == nullptr) {
    ex.Reply(404, {{"code", 404}, {"message", "Single sign-on is not configured"}});
    return;
  }
  const json& sso = *found;
  std::string provider = Text(sso, "identityProvider", "idp-" + std::to_string(customer_id));
  // A mismatching identityProvider is recorded, but the parameters are still answered.
  if (ex.json.value("identityProvider", "") != provider)
    ex.Violation("identityProvider differs from the configuration");
  bool pkce = sso.value("pkceEnable", true);
  std::string method = Text(sso, "codeChallengeMethod", "S256");
  ordered_json answer = {
      {"code", 0},
      {"clientIdParam", {{"key", "client_id"}, {"value", ClientIdOf(sso, customer_id)}}},
      {"pkceEnable", pkce},
      {"codeChallengeMethod", method},
      {"codeLength", sso.value("codeLength", 64)},
      {"codeChallengeParam", {{"key", "code_challenge"}, {"value", "%codechallenge"}}},
      {"redirectUriParam", {{"key", "redirect_uri"}, {"value", "%redireuri"}}},
      {"authCodeConfig",
       {{"authorizationCodeUrl", RequestOrigin(sim) + kAuthorizePath},
        {"scopeParam", {{"key", "scope"}, {"value", Text(sso, "scope", "openid profile")}}},
        {"stateParam", {{"key", "state"}, {"value", "%state"}}},
        {"responseCodeKey", "code"},
        {"responseErrorKey", "error_description"},
        {"reqQuery",
         ordered_json::array({{{"key", "response_type"}, {"value", "code"}},
                              {{"key", "code_challenge_method"}, {"value", method}}})}}}};
  // Without PKCE, the code_challenge_method entry (index 1) is removed from reqQuery.
  if (!pkce) answer["authCodeConfig"]["reqQuery"].erase(1);
  // A scenario may change any member of the answer ("params" is merged in).
  if (sso.contains("params") && sso["params"].is_object()) {
    // The ordered answer is converted to nlohmann::json for merge_patch, so the merged reply's
    // keys come out sorted by name rather than in the order written. A null value in params
    // removes that member.
    json merged = json::parse(answer.dump());
    merged.merge_patch(sso["params"]);
    ex.ReplyJsonText(200, merged.dump());
    return;
  }
  ex.Reply(200, answer);
}

// Answers in plain text with status 400, since a browser opens the authorize endpoints rather than
// the client parsing them.
void ProviderError(Exchange& ex, const std::string& message) {
  ex.res.status = 400;
  ex.res.set_content("identity provider: " + message, "text/plain");
}

// GET the authorize endpoint, as a browser opens it.
void Authorize(Simulator& sim, Exchange& ex) {
  const httplib::Request& req = ex.req;
  std::string client_id = req.get_param_value("client_id");
  const Tenant* tenant = nullptr;
  const json* sso = nullptr;
  // Every tenant is checked without stopping, so when two share a client_id the last one in the
  // scenario wins.
  for (const Tenant& t : sim.scenario().tenants) {
    const json* candidate = SsoSection(TenantAuthConfig(sim, t.customer_id));
    if (candidate != nullptr && ClientIdOf(*candidate, t.customer_id) == client_id) {
      tenant = &t;
      sso = candidate;
    }
  }
  // Checks run in this order and the first failure answers: client_id, response_type,
  // redirect_uri, then state.
  if (tenant == nullptr) return ProviderError(ex, "unknown client_id");
  if (req.get_param_value("response_type") != "code")
    return ProviderError(ex, "response_type must be code");
  if (req.get_param_value("redirect_uri") != kRedirectUri)
    return ProviderError(ex, "redirect_uri not registered");
  std::string state = req.get_param_value("state");
  if (state.empty()) return ProviderError(ex, "state missing");

  IssuedCode code;
  code.customer_id = tenant->customer_id;
  code.identity_provider =
      Text(*sso, "identityProvider", "idp-" + std::to_string(tenant->customer_id));
  // With PKCE on, which is the default, a missing method means "plain".
  if (sso->value("pkceEnable", true)) {
    code.challenge = req.get_param_value("code_challenge");
    code.method = req.get_param_value("code_challenge_method");
    if (code.method.empty()) code.method = "plain";
    if (code.method != "S256" && code.method != "plain")
      return ProviderError(ex, "unsupported code_challenge_method");
    // An S256 challenge must have the 43-character Base64url shape S256 produces. A plain
    // challenge is the verifier itself, so it must be 43 to 128 unreserved characters.
    bool shaped = code.method == "S256"
                      ? code.challenge.size() == 43 && IsBase64UrlText(code.challenge)
                      : IsValidVerifier(code.challenge);
    if (!shaped) return ProviderError(ex, "bad code_challenge");
  }

  std::string location = std::string(kRedirectUri) + "?";
  // A "deny" entry redirects with access_denied and its text as the description, and no code is
  // issued.
  if (sso->contains("deny")) {
    location +=
        "error=access_denied&error_description=" + PercentEncode(Text(*sso, "deny", "denied"));
  } else {
    // The user is the sso entry's "user", else the tenant's first user, else "sso-user".
    code.user = Text(*sso, "user", tenant->users.empty() ? "sso-user" : tenant->users.front().name);
    location += "code=" + SsoState::Get().NewCode(code);
  }
  // The state comes back unchanged apart from percent-encoding.
  location += "&state=" + PercentEncode(state);
  ex.res.status = 302;
  ex.res.set_header("Location", location);
  ex.res.set_content("", "text/plain");
}

// GET the simulated DingTalk authorization page: "appid" names the organisation; answered
// with a redirect that carries "authCode" (or only the state when the organisation "deny"s).
void DingTalkAuthorize(Simulator& sim, Exchange& ex) {
  const httplib::Request& req = ex.req;
  const std::string appid = req.get_param_value("appid");
  const json* org = nullptr;
  const Tenant* tenant = nullptr;
  // An empty appid never matches; when several organisations share an id, the last one found wins.
  for (const Tenant& t : sim.scenario().tenants) {
    const json& config = TenantAuthConfig(sim, t.customer_id);
    if (!config.contains("dingTalk") || !config["dingTalk"].is_array()) continue;
    for (const json& candidate : config["dingTalk"]) {
      if (!appid.empty() && Text(candidate, "organizationId", "") == appid) {
        org = &candidate;
        tenant = &t;
      }
    }
  }
  if (org == nullptr) return ProviderError(ex, "unknown appid");
  // Unlike Authorize, this endpoint makes no response_type or PKCE check.
  if (req.get_param_value("redirect_uri") != kRedirectUri)
    return ProviderError(ex, "redirect_uri not registered");
  const std::string state = req.get_param_value("state");
  if (state.empty()) return ProviderError(ex, "state missing");
  std::string location = std::string(kRedirectUri) + "?";
  if (!org->contains("deny")) {
    IssuedCode code;
    code.customer_id = tenant->customer_id;
    code.identity_provider = Text(*org, "identityProvider", "");
    // Records the organisation, so the exchange accepts the code only on the ding-ding path for
    // this organisation.
    code.organization_id = appid;
    code.user =
        Text(*org, "user", tenant->users.empty() ? "ding-user" : tenant->users.front().name);
    // With a code the redirect carries "authCode=...&state=..."; when denied it carries only
    // "state=...".
    location += "authCode=" + SsoState::Get().NewCode(code) + "&";
  }
  location += "state=" + PercentEncode(state);
  ex.res.status = 302;
  ex.res.set_header("Location", location);
  ex.res.set_content("", "text/plain");
}

// The exchange:
// {"authorizationCode","redirectUri","codeVerifier"?,"customerId","identityProvider",...}
void CodeExchange(Simulator& sim, Exchange& ex) {
  CheckClientHeaders(ex);
  const json& b = ex.json;
  int64_t customer_id = 0;
  if (!ReadCustomerId(ex, &customer_id)) return;
  // The customerId header must repeat the body's number; a mismatch is recorded, not refused.
  if (ex.req.get_header_value("customerId") != std::to_string(customer_id)) {
    ex.Violation("customerId header differs from the body");
  }
  if (b.value("redirectUri", "") != kRedirectUri)
    ex.Violation("redirectUri is not " + std::string(kRedirectUri));
  // Every refusal is HTTP 403 with its own code: 1121 for a bad code, 1122 for the provider, 1124
  // for the organisation and 1123 for PKCE.
  auto refuse = [&ex](int code, const std::string& message) {
    ex.Reply(403, {{"code", code}, {"message", message}});
  };
  if (!b["authorizationCode"].is_string()) return refuse(1121, "The authorization code is invalid");
  // Taking the code removes it, so a code refused by any later check cannot be tried again.
  std::optional<IssuedCode> code =
      SsoState::Get().TakeCode(b["authorizationCode"].get<std::string>());
  // A code issued for another tenant is treated as unknown.
  if (!code || code->customer_id != customer_id)
    return refuse(1121, "The authorization code is invalid");
  if (b.value("identityProvider", "") != code->identity_provider)
    return refuse(1122, "Unknown identity provider");
  const bool dingtalk = b.value("authType", "") == "ding-ding";
  // A DingTalk code needs authType "ding-ding" and the same organizationId. A code from the
  // identity provider is refused when the request claims ding-ding.
  if (dingtalk != !code->organization_id.empty() ||
      (dingtalk && b.value("organizationId", "") != code->organization_id))
    return refuse(1124, "The code belongs to another organisation");
  // Only codes issued with a challenge need a verifier. It must be well formed and, for S256, hash
  // to the stored challenge; for plain it must equal it.
  if (!code->challenge.empty()) {
    std::string verifier = b.contains("codeVerifier") && b["codeVerifier"].is_string()
                               ? b["codeVerifier"].get<std::string>()
                               : std::string();
    bool ok =
        IsValidVerifier(verifier) &&
        (code->method == "S256" ? S256(verifier) == code->challenge : verifier == code->challenge);
    if (!ok) return refuse(1123, "PKCE verification failed");
  }
  const Tenant* tenant = sim.scenario().FindById(customer_id);
  std::string token;
  // A scenario user of the same name with a "signIn" object may fix the token; the last such user
  // wins. A missing or empty token falls back to IssueToken.
  if (tenant != nullptr) {
    for (const User& user : tenant->users) {
      auto sign_in = user.extra.find("signIn");
      if (user.name == code->user && sign_in != user.extra.end() && sign_in->is_object())
        token = Text(*sign_in, "token", "");
    }
  }
  if (token.empty()) token = IssueToken(customer_id, code->user);
  ex.Reply(200, {{"code", 0}, {"X-FH-AUTH-HEADER", token}, {"accountName", code->user}});
}

// The exchange shares the sign-in path; every other sign-in goes on to the sign-in endpoints.
void SignInPath(Simulator& sim, Exchange& ex) {
  // A JSON body with authorizationCode is the code exchange. Anything else goes to the POST
  // handler that AuthRoutes has for this path, and a 404 answers if it has none.
  if (ex.json.is_object() && ex.json.contains("authorizationCode")) return CodeExchange(sim, ex);
  for (const Route& route : AuthRoutes()) {
    if (route.method == "POST" && route.pattern == "/api/mobile/v2/auth")
      return route.handler(sim, ex);
  }
  ex.Reply(404, {{"code", 404}, {"message", "Not found"}});
}

}  // namespace

// Because SsoRoutes are installed before AuthRoutes, SignInPath is the handler httplib reaches for
// POST /api/mobile/v2/auth.
std::vector<Route> SsoRoutes() {
  return {
      {"POST", "/api/mobile/auth/config", BodyKind::kJson, AuthConfigAnswer},
      {"POST", kSsoConfigPath, BodyKind::kJson, SsoParams},
      {"GET", kAuthorizePath, BodyKind::kRaw, Authorize},
      {"GET", kDingTalkAuthorizePath, BodyKind::kRaw, DingTalkAuthorize},
      {"POST", "/api/mobile/v2/auth", BodyKind::kJson, SignInPath},
  };
}

}  // namespace veltrano::sim
