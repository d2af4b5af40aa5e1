// The tenant's password rules, fetched before a new password is chosen and checked locally.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/MessageSink.h"

namespace veltrano {

struct PasswordRule {
  std::string pattern;  // ECMAScript; must match the whole password
  std::string message;  // shown when it does not
};

struct PasswordRuleSet {
  std::vector<PasswordRule> rules;
  std::string confirmMessage;
};

// The two process-wide sets: the forgotten-password page's and the change-password page's.
PasswordRuleSet& ForgotPasswordRules();
PasswordRuleSet& ChangePasswordRules();

// Longest password tested against server patterns; longer ones are refused without matching.
constexpr size_t kMaxRulePasswordLength = 256;

// Fetches the rules into `set`. `headers` are the page's extra header lines.
bool FetchPasswordRules(const std::string& customer_id, const std::string& base_url, MessageSink* window,
                        uint32_t failure_message, PasswordRuleSet& set,
                        const std::vector<std::string>& headers = {});

// Checks a new password and its confirmation. `password_message` / `confirm_message` receive the
// texts to show (empty when fine). `missing_password_text` is the page's own text for an empty
// password after one had been typed (`had_password`).
bool CheckNewPassword(const std::string& password, const std::string& confirmation, const PasswordRuleSet& set,
                      std::string& password_message, std::string& confirm_message, bool had_password = false,
                      const std::string& missing_password_text = {});

// The rules of an answer (exposed for tests of the parsing).
std::vector<PasswordRule> ParsePasswordRules(const std::string& answer);

}  // namespace veltrano
