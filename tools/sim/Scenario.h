// The scenario file: which tenants, users, keys, rules and faults the simulator plays.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace veltrano::sim {

// A text the orchestrator answers in the client's language ("en" or "zh").
struct LocalText {
  std::string en;
  std::string zh;
  const std::string& For(const std::string& lang) const {
    return lang == "zh" && !zh.empty() ? zh : en;
  }
};

struct PasswordRule {
  std::string pattern;  // "pwdRegularStr"
  LocalText message;    // "clientName"
};

struct PasswordRules {
  LocalText confirm_message;  // "confirmPwdSame"
  std::vector<PasswordRule> rules;
};

struct User {
  std::string name;
  std::string password;
  nlohmann::json extra;  // fields the sign-in endpoints read (kept as written)
};

struct Tenant {
  std::string customer;     // the text the user types
  int64_t customer_id = 0;  // the orchestrator's number for the tenant
  // The "customerId" the discovery answer carries; differs from customer_id only when a
  // scenario wants the client to fall back to a numeric customer text (answer 0).
  int64_t answer_customer_id = 0;
  std::string orch_domain;  // may hold "{orch}" / "{orch_http}"
  std::optional<PasswordRules> password_rules;
  std::vector<User> users;
};

struct Scenario {
  std::string privacy_version;
  std::vector<int> rsa_types{0, 1};
  PasswordRules password_rules;
  std::vector<Tenant> tenants;
  nlohmann::json faults = nlohmann::json::object();
  nlohmann::json raw;  // the whole file, for endpoints that read sections of their own

  const Tenant* FindByCustomer(const std::string& customer) const;
  const Tenant* FindById(int64_t customer_id) const;
  const PasswordRules& RulesFor(const Tenant* tenant) const;
};

// Reads and checks a scenario; the error names the offending field.
bool LoadScenarioFile(const std::string& path, Scenario* scenario, std::string* error);
bool ParseScenario(const nlohmann::json& doc, Scenario* scenario, std::string* error);

}  // namespace veltrano::sim
