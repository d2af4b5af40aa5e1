// The scenario file the helper-service and service-control stand-ins are configured from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/standin/ScenarioJson.h"
#include "platform/standin/StandinDialer.h"
#include "platform/standin/StandinRouteHelper.h"
#include "platform/standin/StandinServiceControl.h"
#include "platform/standin/StandinTunnelHelper.h"

namespace veltrano::platform {
namespace {

// Parses text that the test expects to be valid. A failed parse records a test failure with the
// parser's error and returns an empty ScenarioValue, so the caller can carry on.
ScenarioValue Parse(const std::string& text) {
  std::string error;
  auto value = ParseScenarioJson(text, &error);
  EXPECT_TRUE(value.has_value()) << error;
  return value.value_or(ScenarioValue());
}

TEST(ScenarioJson, ReadsValues) {
  ScenarioValue doc = Parse(
      R"( {"a": -2147467259, "b": "0x80004005", "c": true, "d": "t\u00e9\ud83d\ude00\n",
           "e": [1, 2.5, null], "f": {"g": 1}, "h": 1e3, "i": "0x1G"} )");
  EXPECT_EQ(doc.Find("a")->Int(), -2147467259);
  EXPECT_EQ(doc.Find("b")->Int(), static_cast<int32_t>(0x80004005));
  EXPECT_EQ(doc.Find("c")->Bool(), true);
  EXPECT_EQ(doc.Find("d")->String(), "t\xC3\xA9\xF0\x9F\x98\x80\n");
  ASSERT_EQ(doc.Find("e")->Items().size(), 3u);
  EXPECT_FALSE(doc.Find("e")->Items()[1].Int().has_value());  // not an integer
  EXPECT_EQ(doc.Find("f")->Find("g")->Int(), 1);
  EXPECT_FALSE(doc.Find("h")->Int().has_value());
  EXPECT_FALSE(doc.Find("i")->Int().has_value());
  // Find returns nullptr both for an absent member and when it is called on a value that is not an
  // object.
  EXPECT_EQ(doc.Find("missing"), nullptr);
  EXPECT_EQ(doc.Find("a")->Find("x"), nullptr);
}

// Each malformed text fails with a non-empty error: empty input, an unclosed object, a missing
// value, a trailing comma, a missing comma, a leading zero, an unclosed string, a bad literal,
// text after the document, a raw control byte in a string, and arrays nested 200 deep.
TEST(ScenarioJson, RejectsMalformedDocuments) {
  for (const std::string& text : std::vector<std::string>{
           "", "{", "{\"a\":}", "{\"a\":1,}", "[1 2]", "{\"a\":01}", "{\"a\":\"x}", "tru", "{} x",
           "{\"a\":\"\x01\"}", std::string(200, '[') + std::string(200, ']')}) {
    SCOPED_TRACE(text.substr(0, 20));
    std::string error;
    EXPECT_FALSE(ParseScenarioJson(text, &error).has_value());
    EXPECT_FALSE(error.empty());
  }
}

// Each helperService member sets one config field. results maps method names to result codes,
// given either as hex text or as integers.
TEST(StandinScenario, HelperServiceSection) {
  StandinTunnelHelperConfig config;
  std::string error;
  ASSERT_TRUE(StandinTunnelHelper::ParseConfig(
      Parse(R"({"helperService": {"results": {"StartDataPath": "0x80004005", "DelFile": -1},
                 "agent": "disconnect", "agentDelayMs": 1500, "startMessage": "m",
                 "startMessageSevere": true, "datapathHotspot": true, "hotspotIfIndex": 9,
                 "requireDispatch": false, "dispatchSocket": "/run/d.sock"}})"),
      config, &error))
      << error;
  // The text "0x80004005" yields kHrFail.
  EXPECT_EQ(config.results.at("StartDataPath"), kHrFail);
  EXPECT_EQ(config.results.at("DelFile"), -1);
  EXPECT_EQ(config.agent, AgentReaction::Disconnect);
  EXPECT_EQ(config.agent_delay, std::chrono::milliseconds(1500));
  EXPECT_EQ(config.start_message, "m");
  EXPECT_TRUE(config.start_message_severe);
  EXPECT_TRUE(config.datapath_hotspot);
  EXPECT_EQ(config.hotspot_if_index, 9);
  EXPECT_FALSE(config.require_dispatch);
  EXPECT_EQ(config.dispatch_socket, "/run/d.sock");

  // A document without the section changes nothing.
  StandinTunnelHelperConfig untouched;
  // A document without helperService is accepted and the config keeps its defaults, here agent
  // Connect.
  EXPECT_TRUE(StandinTunnelHelper::ParseConfig(Parse("{}"), untouched, &error));
  EXPECT_EQ(untouched.agent, AgentReaction::Connect);

  // Rejected: an unknown agent word, a result text that is not hex, a result above int32, a
  // negative delay, an unknown member, and a section that is not an object. The error names the
  // section, and kept.start_message shows that a failed parse leaves the config as it was.
  for (const char* bad : {R"({"helperService": {"agent": "maybe"}})",
                          R"({"helperService": {"results": {"X": "E_FAIL"}}})",
                          R"({"helperService": {"results": {"X": 4294967295}}})",
                          R"({"helperService": {"agentDelayMs": -1}})",
                          R"({"helperService": {"unknown": 1}})", R"({"helperService": []})"}) {
    SCOPED_TRACE(bad);
    StandinTunnelHelperConfig kept;
    kept.start_message = "kept";
    EXPECT_FALSE(StandinTunnelHelper::ParseConfig(Parse(bad), kept, &error));
    EXPECT_NE(error.find("helperService"), std::string::npos);
    EXPECT_EQ(kept.start_message, "kept");
  }
}

// A service is given either a state word or an object with state, startType and queryError. Names
// match without regard to case.
TEST(StandinScenario, ServicesSection) {
  StandinServiceControl services;
  std::string error;
  ASSERT_TRUE(services.Configure(
      Parse(R"({"services": {"nrdnet": "stopped", "TunnelHelperService": "missing",
                             "IKEEXT": {"state": "running", "startType": "disabled"},
                             "RasMan": {"queryError": 5}, "BFE": "denied"}})"),
      &error))
      << error;
  ServiceError failure;
  EXPECT_EQ(services.QueryState("NRDNET"), ServiceState::Stopped);
  // "missing" fails at OpenService with kErrorServiceDoesNotExist.
  EXPECT_FALSE(services.QueryState("TunnelHelperService", &failure).has_value());
  EXPECT_EQ(failure.step, ServiceStep::OpenService);
  EXPECT_EQ(failure.code, kErrorServiceDoesNotExist);
  EXPECT_EQ(services.QueryStartType("IKEEXT"), ServiceStartType::Disabled);
  // queryError makes queries of that service fail at Query with the code given.
  EXPECT_FALSE(services.QueryStartType("RasMan", &failure).has_value());
  EXPECT_EQ(failure.step, ServiceStep::Query);
  EXPECT_EQ(failure.code, 5u);
  // "denied" fails with kErrorAccessDenied.
  EXPECT_FALSE(services.QueryState("BFE", &failure).has_value());
  EXPECT_EQ(failure.code, kErrorAccessDenied);
  // Services the scenario does not name run.
  EXPECT_EQ(services.QueryState("Dnscache"), ServiceState::Running);

  // Configure can be called again on the same object. serviceManagerError makes a query fail at
  // OpenManager with that code.
  ASSERT_TRUE(services.Configure(Parse(R"({"serviceManagerError": 1722})"), &error)) << error;
  EXPECT_FALSE(services.QueryState("nrdnet", &failure).has_value());
  EXPECT_EQ(failure.step, ServiceStep::OpenManager);
  EXPECT_EQ(failure.code, 1722u);

  // Rejected: an unknown state word or start type, an unknown member, a number given in place of a
  // service, and a negative manager error.
  for (const char* bad : {R"({"services": {"BFE": "sleeping"}})",
                          R"({"services": {"BFE": {"startType": "sometimes"}}})",
                          R"({"services": {"BFE": {"colour": "red"}}})",
                          R"({"services": {"BFE": 4}})", R"({"serviceManagerError": -1})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(services.Configure(Parse(bad), &error));
    EXPECT_FALSE(error.empty());
  }
}

// Both objects read the file named by kScenarioVariable during LoadFromEnvironment, so the
// variable is removed right afterwards. A top-level member such as tenants, which neither object
// uses, does not stop them loading.
TEST(StandinScenario, LoadedFromTheEnvironmentVariable) {
  testing::TempDir dir;
  const std::string file = dir.File("scenario.json");
  testing::WriteFileBytes(file, R"({"tenants": [], "helperService": {"results":
      {"SaveConnectionConfig": "0x80070057"}}, "services": {"nrdnet": "stopped"}})");
  setenv(kScenarioVariable, file.c_str(), 1);
  StandinTunnelHelper helper;
  helper.LoadFromEnvironment();
  StandinServiceControl services;
  services.LoadFromEnvironment();
  unsetenv(kScenarioVariable);

  // SaveConnectionConfig returns the code that the scenario set for it.
  EXPECT_EQ(helper.SaveConnectionConfig("1.2.3.4", 1, 2, 3, "t", "s", "", ""),
            static_cast<HResult>(0x80070057));
  EXPECT_EQ(services.QueryState("nrdnet"), ServiceState::Stopped);
}

// A stand-in asked all day (the dialer's status every 2 s) keeps only its latest calls.
TEST(StandinCallRecord, KeepsTheLatestCallsWithinItsLimit) {
  // Every call passes i, so the recorded entries show which calls were kept. After limit + 10
  // calls the first 10 are gone and the oldest entry kept is call 10.
  constexpr size_t kExtra = 10;
  StandinRouteHelper routes;
  StandinDialer dialer;
  StandinTunnelHelper helper;
  for (size_t i = 0; i < kStandinCallRecordLimit + kExtra; ++i) {
    routes.DeleteHostRoutes("10.0.0.1", static_cast<int32_t>(i));
    DialState state;
    dialer.GetConnectStatus(static_cast<DialHandle>(i), state);
    helper.SaveConnectionConfig("1.2.3.4", 1, 2, static_cast<int32_t>(i), "t", "s", "", "");
  }
  const auto route_calls = routes.Calls();
  ASSERT_EQ(route_calls.size(), kStandinCallRecordLimit);
  // extra holds the route call's second argument as text.
  EXPECT_EQ(route_calls.front().extra, std::to_string(kExtra));  // the oldest were dropped
  EXPECT_EQ(route_calls.back().extra, std::to_string(kStandinCallRecordLimit + kExtra - 1));
  const auto dialer_calls = dialer.Calls();
  ASSERT_EQ(dialer_calls.size(), kStandinCallRecordLimit);
  // detail holds the dialer handle as text.
  EXPECT_EQ(dialer_calls.front().detail, std::to_string(kExtra));
  // CallsTo filters the record by method name. args[3] is the fourth argument, the i passed above.
  const auto helper_calls = helper.CallsTo("SaveConnectionConfig");
  ASSERT_EQ(helper_calls.size(), kStandinCallRecordLimit);
  EXPECT_EQ(helper_calls.front().args[3], std::to_string(kExtra));

  routes.ClearCalls();
  EXPECT_TRUE(routes.Calls().empty());
}

}  // namespace
}  // namespace veltrano::platform
