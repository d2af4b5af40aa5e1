// Password rules from the orchestrator: any rule answer parses, and any pattern is compiled
// and matched in bounded time and stack (RE2), against any password.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzWorld.h"
#include "auth/PasswordRules.h"
#include "foundation/TextUtils.h"

using namespace veltrano;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzz::Split(data, size, 2);
  const std::string& first = parts[0];
  const std::string& second = parts[1];

  // As a pattern and a text.
  const bool valid = IsValidRegex(first);
  const bool matched = RegexMatch(second, first);
  fuzz::Require(valid || !matched, "an invalid pattern matches nothing");

  // As a rule answer and a password.
  PasswordRuleSet set;
  set.rules = ParsePasswordRules(first);
  set.confirmMessage = "differ";
  std::string password_message, confirm_message;
  const bool ok = CheckNewPassword(second, second, set, password_message, confirm_message);
  fuzz::Require(ok == (password_message.empty() && confirm_message.empty()),
                "acceptable exactly when no message");
  for (const PasswordRule& rule : set.rules) {
    if (!IsValidRegex(rule.pattern)) {
      fuzz::Require(!ok || second.empty(), "a refused pattern fails every password");
    }
  }
  fuzz::TakeLogMessages();
  return 0;
}
