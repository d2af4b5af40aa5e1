/*
 * Turns a scenario JSON document into a Scenario. LoadScenarioFile reads a file, and ParseScenario
 * checks the top-level keys and each tenant. Each reader stops at the first problem and returns
 * false with a message naming its place in the document, e.g. "tenants[1].users[0]: duplicate user
 * \"bob\"". The whole document is also kept in raw for endpoints that read their own sections.
 * Tenants are looked up by customer name or id, and RulesFor lets a tenant's own password rules
 * replace the scenario's.
 */
#include "Scenario.h"

#include <fstream>
#include <set>
#include <sstream>

namespace veltrano::sim {

namespace {

using nlohmann::json;

// Sets *error and returns false, so each check is a single return statement.
bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// A text is either one string or {"en": "...", "zh": "..."}.
bool ReadLocalText(const json& value, const std::string& where, LocalText* text,
                   std::string* error) {
  // A plain string is English only, and zh is cleared.
  if (value.is_string()) {
    text->en = value.get<std::string>();
    text->zh.clear();
    return true;
  }
  if (!value.is_object()) return Fail(error, where + ": expected a string or {\"en\",\"zh\"}");
  // Only "en" and "zh" with string values are accepted; {} gives two empty texts.
  for (const auto& [key, item] : value.items()) {
    if ((key != "en" && key != "zh") || !item.is_string()) {
      return Fail(error, where + ": unexpected \"" + key + "\"");
    }
  }
  text->en = value.value("en", "");
  text->zh = value.value("zh", "");
  return true;
}

bool ReadRules(const json& value, const std::string& where, PasswordRules* rules,
               std::string* error) {
  if (!value.is_object()) return Fail(error, where + ": expected an object");
  *rules = PasswordRules();
  if (value.contains("confirmPwdSame") &&
      !ReadLocalText(value["confirmPwdSame"], where + ".confirmPwdSame", &rules->confirm_message,
                     error)) {
    return false;
  }
  // With no firstPwdRule the list stays empty, so BrokenRule lets every password pass.
  if (!value.contains("firstPwdRule")) return true;
  const json& list = value["firstPwdRule"];
  if (!list.is_array()) return Fail(error, where + ".firstPwdRule: expected an array");
  for (size_t i = 0; i < list.size(); ++i) {
    std::string item_where = where + ".firstPwdRule[" + std::to_string(i) + "]";
    const json& item = list[i];
    if (!item.is_object() || !item.contains("pwdRegularStr") ||
        !item["pwdRegularStr"].is_string() || !item.contains("clientName")) {
      return Fail(error, item_where + ": needs \"pwdRegularStr\" and \"clientName\"");
    }
    PasswordRule rule;
    rule.pattern = item["pwdRegularStr"].get<std::string>();
    if (!ReadLocalText(item["clientName"], item_where + ".clientName", &rule.message, error)) {
      return false;
    }
    rules->rules.push_back(std::move(rule));
  }
  return true;
}

bool ReadTenant(const json& value, const std::string& where, Tenant* tenant, std::string* error) {
  if (!value.is_object()) return Fail(error, where + ": expected an object");
  // Any other key fails, so a misspelt field is reported instead of being ignored.
  static const std::set<std::string> kKeys = {"customer",   "customerId", "answerCustomerId",
                                              "orchDomain", "users",      "passwordRules"};
  for (const auto& [key, item] : value.items()) {
    if (!kKeys.count(key)) return Fail(error, where + ": unknown field \"" + key + "\"");
  }
  if (!value.contains("customer") || !value["customer"].is_string() ||
      value["customer"].get<std::string>().empty()) {
    return Fail(error, where + ".customer: expected a non-empty string");
  }
  if (!value.contains("customerId") || !value["customerId"].is_number_integer() ||
      value["customerId"].get<int64_t>() < 0) {
    return Fail(error, where + ".customerId: expected a non-negative integer");
  }
  if (!value.contains("orchDomain") || !value["orchDomain"].is_string() ||
      value["orchDomain"].get<std::string>().empty()) {
    return Fail(error, where + ".orchDomain: expected a non-empty string");
  }
  tenant->customer = value["customer"].get<std::string>();
  tenant->customer_id = value["customerId"].get<int64_t>();
  tenant->answer_customer_id = tenant->customer_id;
  if (value.contains("answerCustomerId")) {
    if (!value["answerCustomerId"].is_number_integer()) {
      return Fail(error, where + ".answerCustomerId: expected an integer");
    }
    tenant->answer_customer_id = value["answerCustomerId"].get<int64_t>();
  }
  tenant->orch_domain = value["orchDomain"].get<std::string>();
  // Without "passwordRules" the tenant's rules stay unset, and RulesFor falls back to the
  // scenario's.
  if (value.contains("passwordRules")) {
    PasswordRules rules;
    if (!ReadRules(value["passwordRules"], where + ".passwordRules", &rules, error)) return false;
    tenant->password_rules = std::move(rules);
  }
  if (value.contains("users")) {
    const json& users = value["users"];
    if (!users.is_array()) return Fail(error, where + ".users: expected an array");
    // Names must be unique within one tenant only; two tenants may share a user name.
    std::set<std::string> names;
    for (size_t i = 0; i < users.size(); ++i) {
      std::string user_where = where + ".users[" + std::to_string(i) + "]";
      const json& item = users[i];
      if (!item.is_object() || !item.contains("name") || !item["name"].is_string() ||
          item["name"].get<std::string>().empty() || !item.contains("password") ||
          !item["password"].is_string()) {
        return Fail(error, user_where + ": needs a non-empty \"name\" and a \"password\"");
      }
      User user;
      user.name = item["name"].get<std::string>();
      user.password = item["password"].get<std::string>();
      // The whole user object, including sections such as "reset", stays in extra for the
      // endpoints to read.
      user.extra = item;
      if (!names.insert(user.name).second) {
        return Fail(error, user_where + ": duplicate user \"" + user.name + "\"");
      }
      tenant->users.push_back(std::move(user));
    }
  }
  return true;
}

}  // namespace

const Tenant* Scenario::FindByCustomer(const std::string& customer) const {
  // A linear scan; ParseScenario rejects duplicate customers, so at most one tenant matches.
  for (const Tenant& tenant : tenants) {
    if (tenant.customer == customer) return &tenant;
  }
  return nullptr;
}

const Tenant* Scenario::FindById(int64_t customer_id) const {
  // A linear scan; ParseScenario rejects duplicate ids, so at most one tenant matches.
  for (const Tenant& tenant : tenants) {
    if (tenant.customer_id == customer_id) return &tenant;
  }
  return nullptr;
}

const PasswordRules& Scenario::RulesFor(const Tenant* tenant) const {
  // A null tenant or a tenant without its own rules gets the scenario-wide rules.
  if (tenant != nullptr && tenant->password_rules) return *tenant->password_rules;
  return password_rules;
}

bool ParseScenario(const json& doc, Scenario* scenario, std::string* error) {
  *scenario = Scenario();
  if (!doc.is_object()) return Fail(error, "scenario: expected a JSON object");
  // raw is stored before any check, so it keeps keys this parser does not read.
  scenario->raw = doc;
  if (doc.contains("privacyVersion")) {
    if (!doc["privacyVersion"].is_string()) return Fail(error, "privacyVersion: expected a string");
    scenario->privacy_version = doc["privacyVersion"].get<std::string>();
  }
  if (doc.contains("rsaType")) {
    const json& types = doc["rsaType"];
    if (!types.is_array()) return Fail(error, "rsaType: expected an array of integers");
    // A listed rsaType replaces the entries a fresh Scenario starts with.
    scenario->rsa_types.clear();
    for (const json& type : types) {
      if (!type.is_number_integer()) return Fail(error, "rsaType: expected an array of integers");
      scenario->rsa_types.push_back(type.get<int>());
    }
  }
  if (doc.contains("passwordRules") &&
      !ReadRules(doc["passwordRules"], "passwordRules", &scenario->password_rules, error)) {
    return false;
  }
  if (doc.contains("tenants")) {
    const json& tenants = doc["tenants"];
    if (!tenants.is_array()) return Fail(error, "tenants: expected an array");
    // Both customer names and customerIds must be unique across all tenants.
    std::set<std::string> customers;
    std::set<int64_t> ids;
    for (size_t i = 0; i < tenants.size(); ++i) {
      std::string where = "tenants[" + std::to_string(i) + "]";
      Tenant tenant;
      if (!ReadTenant(tenants[i], where, &tenant, error)) return false;
      if (!customers.insert(tenant.customer).second) {
        return Fail(error, where + ": duplicate customer \"" + tenant.customer + "\"");
      }
      if (!ids.insert(tenant.customer_id).second) {
        return Fail(error, where + ": duplicate customerId " + std::to_string(tenant.customer_id));
      }
      scenario->tenants.push_back(std::move(tenant));
    }
  }
  if (doc.contains("faults")) {
    if (!doc["faults"].is_object()) return Fail(error, "faults: expected an object");
    // faults is copied as it stands; its contents are not checked here.
    scenario->faults = doc["faults"];
  }
  return true;
}

bool LoadScenarioFile(const std::string& path, Scenario* scenario, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(error, "cannot open scenario file " + path);
  std::stringstream text;
  text << in.rdbuf();
  // No callback and exceptions turned off: invalid JSON yields a discarded value instead of
  // throwing.
  json doc = json::parse(text.str(), nullptr, false);
  if (doc.is_discarded()) return Fail(error, "scenario file " + path + " is not valid JSON");
  return ParseScenario(doc, scenario, error);
}

}  // namespace veltrano::sim
