// The tenant's password rules.
#include "Simulator.h"

namespace veltrano::sim {

namespace {

// Many JSON servers write "/" as "\/"; the client must undo that in the patterns.
std::string EscapeSlashes(const std::string& text) {
  // Puts a backslash before each "/" and copies other characters, e.g. the text ^[a-z/]+$ becomes
  // ^[a-z\/]+$.
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '/') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Replies 400 for a non-object body or a non-integer customerId. clientType and lang problems are
// only recorded.
void PasswordRulesAnswer(Simulator& sim, Exchange& ex) {
  const nlohmann::json& body = ex.json;
  if (!body.is_object()) {
    ex.Violation("bad json");
    ex.Reply(400, {{"code", 400}, {"message", "Bad JSON"}});
    return;
  }
  if (!body.contains("customerId") || !body["customerId"].is_number_integer()) {
    ex.Violation("customerId is not a number");
    ex.Reply(400, {{"code", 400}, {"message", "Bad request"}});
    return;
  }
  if (body.value("clientType", "") != "windows") ex.Violation("clientType is not windows");
  std::string lang = body.contains("lang") && body["lang"].is_string()
                         ? body["lang"].get<std::string>()
                         : std::string();
  // An unexpected lang still reaches For(lang) below.
  if (lang != "en" && lang != "zh") ex.Violation("lang is not en or zh");

  const Tenant* tenant = sim.scenario().FindById(body["customerId"].get<int64_t>());
  // An unknown id replies 400 with code 1007.
  if (tenant == nullptr) {
    ex.Reply(400, {{"code", 1007}, {"message", "Customer not found"}});
    return;
  }
  // The tenant's own rules if it has any, else the scenario-wide rules.
  const PasswordRules& rules = sim.scenario().RulesFor(tenant);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const PasswordRule& rule : rules.rules) {
    // Each rule sends its pattern and its message in the asked language.
    list.push_back({{"pwdRegularStr", rule.pattern}, {"clientName", rule.message.For(lang)}});
  }
  nlohmann::ordered_json answer = {
      {"code", 0}, {"confirmPwdSame", rules.confirm_message.For(lang)}, {"firstPwdRule", list}};
  // Outside strings compact JSON has no "/", so escaping every one keeps the text valid.
  ex.ReplyJsonText(200, EscapeSlashes(answer.dump()));
}

}  // namespace

// A single route, taking a JSON body.
std::vector<Route> RuleRoutes() {
  return {
      {"POST", "/api/mobile/v2/Cryptographic/rule", BodyKind::kJson, PasswordRulesAnswer},
  };
}

}  // namespace veltrano::sim
