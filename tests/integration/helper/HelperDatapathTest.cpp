// The engine's datapath-mode connect against zorvik-sim with the real helper daemon: the daemon
// starts the simulated dispatch process and makes the adapter and the filter's routes; the
// disconnect removes them, and a helper killed mid-session and started again removes what the
// killed one left.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "EngineSession.h"
#include "HelperHost.h"
#include "api/EngineApi.h"
#include "platform/standin/DispatchControl.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::EngineSession;
using testing::KernelRoute;

// The communication servers the simulator hands out, already in the black set.
std::function<void(json&)> Filter(int mode) {
  return [mode](json& scenario) {
    scenario["connect"]["10086"]["filter"] = {{"ipSetMode", mode},
                                              {"whiteIpSet", {"10.20.0.0/16"}},
                                              {"blackIpSet", {"203.0.113.10", "203.0.113.11"}}};
  };
}

bool Has(const std::vector<KernelRoute>& routes, const std::string& destination,
         const std::string& device) {
  for (const KernelRoute& route : routes)
    if (route.destination == destination && route.device == device) return true;
  return false;
}

class HelperDatapathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testing::HelperTestsUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    network_.emplace();
    ASSERT_TRUE(network_->ok());
    ASSERT_TRUE(helper_.Start()) << helper_.LogText();
    session_.emplace();
    session_->UseHelperDaemon(helper_.socket_path(), helper_.dispatch_socket());
  }

  void TearDown() override { session_.reset(); }

  bool DispatchAnswers() {
    return platform::SendDispatchControl(helper_.dispatch_socket(), "state", 500) == 0;
  }

  std::optional<testing::PrivateNetwork> network_;
  testing::HelperDaemon helper_;
  std::optional<EngineSession> session_;
};

TEST_F(HelperDatapathTest, TheFiltersRoutesLiveAsLongAsTheSession) {
  ASSERT_TRUE(session_->Start(Filter(1)));
  std::string message;
  ASSERT_EQ(Connect(&message), 0u) << message << "\n" << helper_.LogText();
  EXPECT_EQ(GetConnectionStep(), 1);
  EXPECT_TRUE(testing::LinkExists("ZORVIK"));
  EXPECT_TRUE(Has(testing::OurRoutes(), "10.20.0.0/16", "ZORVIK"));
  EXPECT_TRUE(DispatchAnswers());

  ASSERT_EQ(Disconnect(&message), 0u) << message;
  EXPECT_TRUE(testing::OurRoutes().empty());
  EXPECT_FALSE(testing::LinkExists("ZORVIK"));
  EXPECT_FALSE(DispatchAnswers());
}

TEST_F(HelperDatapathTest, AHelperKilledMidSessionIsCleanedUpByItsNextStart) {
  // The black set goes around the tunnel: host routes through the gateway outlive the adapter.
  ASSERT_TRUE(session_->Start(Filter(-1)));
  std::string message;
  ASSERT_EQ(Connect(&message), 0u) << message << "\n" << helper_.LogText();
  const auto routes = testing::OurRoutes();
  EXPECT_TRUE(Has(routes, "203.0.113.10", testing::kWanLink));
  EXPECT_TRUE(Has(routes, "203.0.113.11", testing::kWanLink));
  // Everything else goes through the tunnel, the default route left in place for the black set.
  EXPECT_TRUE(Has(routes, "0.0.0.0/1", "ZORVIK"));
  EXPECT_TRUE(Has(routes, "128.0.0.0/1", "ZORVIK"));

  helper_.Kill();
  EXPECT_TRUE(Has(testing::OurRoutes(), "203.0.113.10", testing::kWanLink));
  // The adapter goes with the killed helper; the datapath process follows it.
  EXPECT_FALSE(testing::LinkExists("ZORVIK"));
  EXPECT_TRUE(EngineSession::WaitUntil([&] { return !DispatchAnswers(); }, 5s));
  // The session ends while nobody answers for the helper (no reconnect races the restart).
  Disconnect(&message);
  EXPECT_EQ(GetConnectionStep(), 0);
  EXPECT_TRUE(Has(testing::OurRoutes(), "203.0.113.10", testing::kWanLink));

  ASSERT_TRUE(helper_.Start()) << helper_.LogText();
  EXPECT_TRUE(testing::OurRoutes().empty());
}

}  // namespace
}  // namespace veltrano
