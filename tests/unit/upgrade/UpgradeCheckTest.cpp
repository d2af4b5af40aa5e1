#include <gtest/gtest.h>

#include "upgrade/UpgradeCheck.h"

namespace veltrano {
namespace {

// The check goes to the orchestrator's origin like every other request; "api" elsewhere in the
// address (a host name, a path segment) never decides where the customer ID and serial go.
TEST(UpgradeCheck, UrlIsMadeFromTheOrchestratorsOrigin) {
  struct Case {
    const char* auth_url;
    const char* expected;
  } cases[] = {
      {"https://orch.example/api/mobile/v2/auth", "https://orch.example/s/mobile/v1/upgrade"},
      {"https://rapid.example/api/mobile/v2/auth", "https://rapid.example/s/mobile/v1/upgrade"},
      {"https://api.example:8443/api/mobile/v2/auth",
       "https://api.example:8443/s/mobile/v1/upgrade"},
      {"http://10.0.0.1/therapist/api/mobile/v2/auth",
       "http://10.0.0.1/therapist/s/mobile/v1/upgrade"},
      {"https://orch.example/x", ""},  // no "/api": no request
      {"https://api.example", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UpgradeCheckUrl(c.auth_url), c.expected) << c.auth_url;
}

}  // namespace
}  // namespace veltrano
