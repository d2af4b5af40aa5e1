// The route object of the helper daemon against the kernel's table of a private network
// namespace, called through the product's socket client and read back with "ip -j route".
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <optional>

#include "HelperHost.h"
#include "platform/HResults.h"
#include "platform/linux/SocketRouteHelper.h"

namespace veltrano {
namespace {

using testing::KernelRoute;
using testing::OurRoutes;

// All three fields must match; routes through the adapter carry an empty gateway.
bool Has(const std::vector<KernelRoute>& routes, const std::string& destination,
         const std::string& gateway, const std::string& device) {
  return std::any_of(routes.begin(), routes.end(), [&](const KernelRoute& route) {
    return route.destination == destination && route.gateway == gateway && route.device == device;
  });
}

class HelperRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testing::HelperTestsUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    network_.emplace();
    ASSERT_TRUE(network_->ok());
    // ZORVIK exists before the helper starts, so the routes in every test can name it.
    ASSERT_TRUE(network_->AddAdapter());
    ASSERT_TRUE(helper_.Start()) << helper_.LogText();
    // The client talks to the helper only through its socket; each call's return value is the
    // helper's result code.
    client_.emplace(helper_.socket_path());
  }

  // Members are destroyed in reverse order of declaration: client_, then helper_ (its destructor
  // sends SIGTERM), then network_. The helper therefore stops while the thread is still inside the
  // namespace.
  std::optional<testing::PrivateNetwork> network_;
  testing::HelperDaemon helper_;
  std::optional<platform::SocketRouteHelper> client_;
};

TEST_F(HelperRoutesTest, HostRoutesGoThroughTheDefaultGatewayAndGoAway) {
  int32_t index = 0;
  // The list separator accepts a space after the comma; the index that comes back is the adapter's
  // own interface index.
  EXPECT_EQ(client_->AddHostRoutes("198.51.100.7, 198.51.100.32/28", "ZORVIK", index), 0);
  EXPECT_EQ(index, static_cast<int32_t>(if_nametoindex("ZORVIK")));
  auto routes = OurRoutes();
  EXPECT_TRUE(Has(routes, "198.51.100.7", testing::kGatewayAddress, testing::kWanLink));
  EXPECT_TRUE(Has(routes, "198.51.100.32/28", testing::kGatewayAddress, testing::kWanLink));
  // Exactly two routes: one per listed entry, and nothing more.
  EXPECT_EQ(routes.size(), 2u);

  // Routed already: the answer the address fetch counts as success.
  EXPECT_EQ(client_->AddHostRoutes("198.51.100.7", "ZORVIK", index), platform::kHrAlreadyExists);

  // This list has no space after the comma, and it removes both routes added above.
  EXPECT_EQ(client_->DeleteHostRoutes("198.51.100.7,198.51.100.32/28", 0), 0);
  EXPECT_TRUE(OurRoutes().empty());
}

TEST_F(HelperRoutesTest, ApplyRoutesFollowsTheRouteModeAndRemovalUndoesIt) {
  struct Case {
    int32_t mode;
    std::string white, black;
    std::vector<std::string> through_adapter, through_gateway;
  };
  // Read from the table: mode 1 routes the white set through ZORVIK; mode -1 routes the black set
  // through the gateway; mode 0 routes the black set through the gateway when it has entries and
  // otherwise routes the white set through ZORVIK; mode 99 is accepted and adds nothing.
  const Case cases[] = {
      {1, "10.20.0.0/16", "203.0.113.10", {"10.20.0.0/16"}, {}},
      {-1, "10.20.0.0/16", "203.0.113.10", {}, {"203.0.113.10"}},
      {0, "10.20.0.0/16", "203.0.113.10,203.0.113.11", {}, {"203.0.113.10", "203.0.113.11"}},
      {0, "10.20.0.0/16,10.30.0.0/16", "", {"10.20.0.0/16", "10.30.0.0/16"}, {}},
      {-1, "10.20.0.0/16", "", {}, {}},
      {99, "10.20.0.0/16", "203.0.113.10", {}, {}},
  };
  // Each case must leave the table empty at its end, so no case sees routes from the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " white " + c.white + " black " + c.black);
    // ASSERT ends the loop at the first refused apply, so later cases do not run against an
    // unknown table.
    ASSERT_EQ(client_->ApplyRoutes("ZORVIK", c.white, c.black, c.mode), 0);
    auto routes = OurRoutes();
    // The count catches extra routes that the Has checks alone would miss.
    EXPECT_EQ(routes.size(), c.through_adapter.size() + c.through_gateway.size());
    for (const auto& destination : c.through_adapter)
      EXPECT_TRUE(Has(routes, destination, "", "ZORVIK")) << destination;
    for (const auto& destination : c.through_gateway)
      EXPECT_TRUE(Has(routes, destination, testing::kGatewayAddress, testing::kWanLink))
          << destination;
    // The remove operation: host routes for the black set, adapter routes for the white set.
    EXPECT_EQ(client_->DeleteHostRoutes(c.black, 0), 0);
    // For cases with an empty black list, DeleteHostRoutes above must also accept "" and return 0.
    EXPECT_EQ(client_->RemoveRoutes(c.white, "ZORVIK"), 0);
    EXPECT_TRUE(OurRoutes().empty());
  }
}

TEST_F(HelperRoutesTest, InterfaceIndexOfTheAdapter) {
  int32_t index = 0;
  // The first argument 1 is accepted and 2 is refused with kHrInvalidArg; for an unknown name the
  // call still succeeds and reports index -1.
  EXPECT_EQ(client_->GetInterfaceIndex(1, "ZORVIK", index), 0);
  EXPECT_EQ(index, static_cast<int32_t>(if_nametoindex("ZORVIK")));
  EXPECT_EQ(client_->GetInterfaceIndex(1, "nosuch0", index), 0);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(client_->GetInterfaceIndex(2, "ZORVIK", index), platform::kHrInvalidArg);
}

TEST_F(HelperRoutesTest, AnythingButAddressesIsRefusedBeforeARouteIsMade) {
  int32_t index = 0;
  // Each list starts with a valid address, so refusing the whole list shows that no route is made
  // for its valid part. The bad entries are a shell command, an octet above 255, a prefix above
  // 32, a host name, three octets and an IPv6 address.
  for (const char* list :
       {"198.51.100.7,1.2.3.4; reboot", "198.51.100.7,256.1.1.1", "198.51.100.7,10.0.0.0/33",
        "198.51.100.7,example.com", "198.51.100.7,1.2.3", "198.51.100.7,::1"}) {
    SCOPED_TRACE(list);
    EXPECT_EQ(client_->AddHostRoutes(list, "ZORVIK", index), platform::kHrInvalidArg);
    EXPECT_EQ(client_->ApplyRoutes("ZORVIK", list, "", 1), platform::kHrInvalidArg);
    EXPECT_EQ(client_->ApplyRoutes("ZORVIK", "", list, -1), platform::kHrInvalidArg);
  }
  // Only the project's adapter carries the white set.
  EXPECT_EQ(client_->ApplyRoutes("wan0", "10.20.0.0/16", "", 1), platform::kHrInvalidArg);
  // Nothing from any of the refused calls reached the kernel's table.
  EXPECT_TRUE(OurRoutes().empty());
}

TEST_F(HelperRoutesTest, WithoutADefaultRouteHostRoutesCannotBeMade) {
  // `echo $?` turns the exit status of `ip route del` into the output, so "0\n" means the default
  // route is gone.
  ASSERT_EQ(testing::RunShell("ip route del default; echo $?"), "0\n");
  int32_t index = 0;
  EXPECT_EQ(client_->AddHostRoutes("198.51.100.7", "ZORVIK", index),
            platform::kHrNetworkUnreachable);
  EXPECT_TRUE(OurRoutes().empty());
}

TEST_F(HelperRoutesTest, AKilledHelperRestartedRemovesTheRoutesItMade) {
  int32_t index = 0;
  // Together these two calls make the two routes that the restarted helper reports having removed.
  ASSERT_EQ(client_->AddHostRoutes("198.51.100.7", "ZORVIK", index), 0);
  ASSERT_EQ(client_->ApplyRoutes("ZORVIK", "10.20.0.0/16", "", 1), 0);
  // A route of someone else's to the same kind of place stays.
  ASSERT_EQ(testing::RunShell("ip route add 198.51.100.99 via 10.200.0.1 dev wan0 proto static; echo $?"),
            "0\n");
  helper_.Kill();
  // Two routes: the host route and the white-set route; the route added with proto static does not
  // count as ours.
  EXPECT_EQ(OurRoutes().size(), 2u);

  ASSERT_TRUE(helper_.Start()) << helper_.LogText();
  // Only routes with the project's protocol are removed; the static one, checked below, survives.
  EXPECT_TRUE(OurRoutes().empty());
  EXPECT_TRUE(
      Has(testing::MainRoutes(), "198.51.100.99", testing::kGatewayAddress, testing::kWanLink));
  EXPECT_NE(helper_.LogText().find("Removed 2 routes of an earlier run"), std::string::npos);
}

TEST_F(HelperRoutesTest, AStoppedHelperLeavesNoRoute) {
  int32_t index = 0;
  ASSERT_EQ(client_->AddHostRoutes("198.51.100.7", "ZORVIK", index), 0);
  // True only when the helper exited with status 0 after SIGTERM, having removed its route itself.
  EXPECT_TRUE(helper_.Stop());
  EXPECT_TRUE(OurRoutes().empty());
}

}  // namespace
}  // namespace veltrano
