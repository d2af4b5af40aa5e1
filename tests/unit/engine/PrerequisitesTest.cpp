/*
 * Checks what must hold before a connect. This covers the state of the filtering engine, the
 * datapath driver and the helper service; the start types needed for DCPE; and the IPsec registry
 * values with their repair through the helper. It also covers restarting RasMan through the helper
 * and flushing the DNS cache. The fixture installs StandinServiceControl, StandinMachineRegistry,
 * StandinTunnelHelper and FakeDnsCache into the platform. Each test configures them, calls one
 * check and compares its result code, the helper calls it made and the lines it logged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "ScopedPlatform.h"
#include "engine/Prerequisites.h"
#include "platform/linux/ResolvectlDnsCache.h"
#include "platform/standin/StandinMachineRegistry.h"
#include "platform/standin/StandinServiceControl.h"
#include "platform/standin/StandinTunnelHelper.h"
#include "session/ResultCodes.h"

namespace veltrano {
namespace {

using platform::ServiceStartType;
using platform::ServiceState;
using platform::StandinService;

// Each Flush is counted and hands back `detail` with the chosen outcome. The default detail is the
// text the flush test later looks for in its skip and failure log lines.
class FakeDnsCache : public platform::DnsResolverCache {
 public:
  Outcome outcome = Outcome::Unavailable;
  std::string detail = "resolvectl not found";
  int flushes = 0;
  Outcome Flush(std::string& out) override {
    ++flushes;
    out = detail;
    return outcome;
  }
};

// Services, machine registry, helper service and resolver cache of one test, in a private
// data directory with the log.
class PrerequisitesTest : public ::testing::Test {
 protected:
  // scope_ is an optional that is emplaced in the constructor body, so the platform is built only
  // after every member it points to exists. Being declared last, it is also destroyed first.
  PrerequisitesTest() {
    platform::Platform p;
    p.service_control = &services_;
    p.machine_registry = &registry_;
    p.tunnel_helper = &helper_;
    p.dns_cache = &dns_;
    scope_.emplace(p);
  }

  bool LogHas(const std::string& text) const {
    return world_.LogText().find(text) != std::string::npos;
  }

  testing::IsolatedFoundation world_;
  platform::StandinServiceControl services_;
  platform::StandinMachineRegistry registry_;
  platform::StandinTunnelHelper helper_;
  FakeDnsCache dns_;
  std::optional<testing::ScopedPlatform> scope_;
};

// Each helper returns a default StandinService with one field changed, so a case names only what
// it tests.
StandinService State(ServiceState state) {
  StandinService service;
  service.state = state;
  return service;
}

StandinService Missing() {
  StandinService service;
  service.exists = false;
  service.state = ServiceState::Stopped;  // no state at all; never "running"
  return service;
}

StandinService Denied() {
  StandinService service;
  service.open_error = platform::kErrorAccessDenied;
  return service;
}

StandinService QueryFails() {
  StandinService service;
  service.query_error = 6;
  return service;
}

StandinService StartType(ServiceStartType type) {
  StandinService service;
  service.start_type = type;
  return service;
}

// The filtering-engine check fails only on a readable state other than running. When the state
// cannot be read (missing service, denied open, failed query or no manager), it returns 0. The
// driver and helper-service checks fail in every non-running case. They then fill `message` with
// their constant, and they leave it empty when the check passes.
TEST_F(PrerequisitesTest, DatapathServiceChecks) {
  struct Case {
    const char* service;
    StandinService config;
    uint32_t manager_error;
    uint32_t bfe, driver, helper;  // expected results of the three checks
    const char* log;               // a line the check writes
  };
  const std::vector<Case> cases = {
      {"BFE", State(ServiceState::Running), 0, 0, 0, 0, nullptr},
      {"BFE", State(ServiceState::Stopped), 0, kResultBfeNotRunning, 0, 0,
       "[ERROR] The service BFE is not running, state 1"},
      {"BFE", State(ServiceState::StopPending), 0, kResultBfeNotRunning, 0, 0, nullptr},
      // An unreadable status never stops the datapath start for the filtering engine.
      {"BFE", Missing(), 0, 0, 0, 0, "[ERROR] Failed to open the service BFE, error code 1060"},
      {"BFE", Denied(), 0, 0, 0, 0, "Failed to open the service BFE, error code 5"},
      {"BFE", QueryFails(), 0, 0, 0, 0,
       "[ERROR] Failed to query the status of the service BFE, error code 6"},
      {"nrdnet", State(ServiceState::Stopped), 0, 0, kResultDriverNotRunning, 0, nullptr},
      {"nrdnet", State(ServiceState::StartPending), 0, 0, kResultDriverNotRunning, 0, nullptr},
      {"nrdnet", Missing(), 0, 0, kResultDriverNotRunning, 0, nullptr},
      {"TunnelHelperService", State(ServiceState::Paused), 0, 0, 0, kResultHelperNotRunning,
       "The service TunnelHelperService is not running, state 7"},
      {"TunnelHelperService", Missing(), 0, 0, 0, kResultHelperNotRunning, nullptr},
      // No manager: nothing can be read; only the filtering engine lets the start go on.
      {"BFE", State(ServiceState::Running), 5, 0, kResultDriverNotRunning, kResultHelperNotRunning,
       "[ERROR] Failed to open the service control manager, error code 5"},
  };
  for (const Case& c : cases) {
    // The case index is the element's offset in the vector, so a failure names the row.
    SCOPED_TRACE(std::string(c.service) + " case " + std::to_string(&c - cases.data()));
    services_.Reset();
    services_.SetService(c.service, c.config);
    // A nonzero manager error makes opening the service control manager fail, so no service can be
    // read.
    services_.SetManagerError(c.manager_error);

    EXPECT_EQ(CheckBaseFilteringEngine(), c.bfe);
    std::string message;
    EXPECT_EQ(CheckDatapathDriver(message), c.driver);
    EXPECT_EQ(message, c.driver ? kMsgDriverNotRunning : "");
    message.clear();
    EXPECT_EQ(CheckTunnelHelperService(message), c.helper);
    EXPECT_EQ(message, c.helper ? kMsgHelperNotRunning : "");
    if (c.log) {
      EXPECT_TRUE(LogHas(c.log)) << world_.LogText();
    }
  }
}

// A service stored as "NRDNET" is found by the driver check, and "bfe" finds its service, so name
// lookups ignore case in both directions.
TEST_F(PrerequisitesTest, ServiceNamesAreMatchedWithoutCase) {
  services_.SetService("NRDNET", State(ServiceState::Stopped));
  std::string message;
  EXPECT_EQ(CheckDatapathDriver(message), kResultDriverNotRunning);
  EXPECT_TRUE(QueryServiceRunning("bfe").running);
}

// Only a Disabled start type fails, and IKEEXT is checked first, so when both are disabled its
// code wins. A configuration that cannot be read, a missing service or a stopped service all pass.
TEST_F(PrerequisitesTest, DcpeServiceChecks) {
  struct Case {
    StandinService ikeext;
    StandinService rasman;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {StartType(ServiceStartType::Auto), StartType(ServiceStartType::Demand), 0},
      {StartType(ServiceStartType::Disabled), StartType(ServiceStartType::Auto),
       kResultIkeextDisabled},
      {StartType(ServiceStartType::Auto), StartType(ServiceStartType::Disabled),
       kResultRasManDisabled},
      {StartType(ServiceStartType::Disabled), StartType(ServiceStartType::Disabled),
       kResultIkeextDisabled},
      // A start type that cannot be read counts as not disabled.
      {QueryFails(), Missing(), 0},
      // A stopped service that may start is no obstacle here.
      {State(ServiceState::Stopped), State(ServiceState::Stopped), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases.data()));
    services_.Reset();
    services_.SetService(kServiceIkeext, c.ikeext);
    services_.SetService(kServiceRasMan, c.rasman);
    EXPECT_EQ(CheckDcpeServices(), c.expected);
  }
  // These lines are checked after the loop because the failed reads of the earlier cases are
  // logged at DEBUG level.
  EXPECT_TRUE(
      LogHas("[DEBUG] Failed to query the configuration of the service IKEEXT, error code 6"))
      << world_.LogText();
  EXPECT_TRUE(LogHas("[DEBUG] Failed to open the service RasMan, error code 1060"));
}

// The prerequisite is met exactly when ProhibitIpSec is absent or 0 and
// AssumeUDPEncapsulationContextOnSendRule is absent or 2. The table shows this: 1 or 7 for the
// first, or 0 or 1 for the second, each fail it.
TEST_F(PrerequisitesTest, IpsecRegistryPrerequisite) {
  struct Case {
    std::optional<uint32_t> prohibit;
    std::optional<uint32_t> assume;
    bool met;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true},
      {std::nullopt, 2, true},
      {std::nullopt, 1, false},
      {std::nullopt, 0, false},
      {0, 2, true},
      {0, std::nullopt, true},
      {1, 2, false},
      {1, std::nullopt, false},
      {7, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases.data()));
    registry_.Clear();
    if (c.prohibit) registry_.SetDword(kRasManParametersKey, kProhibitIpSecValue, *c.prohibit);
    if (c.assume) registry_.SetDword(kPolicyAgentKey, kAssumeUdpEncapsulationValue, *c.assume);
    EXPECT_EQ(IpsecPrerequisiteMet(), c.met);
  }
  // A value of another kind cannot be read as a number and counts as absent.
  registry_.Clear();
  // A string value and a key without the value both read as absent. The prerequisite then holds,
  // and each read failure is logged with its error code.
  registry_.SetString(kRasManParametersKey, kProhibitIpSecValue, "1");
  registry_.CreateKey(kPolicyAgentKey);
  EXPECT_TRUE(IpsecPrerequisiteMet());
  EXPECT_TRUE(LogHas("RegQueryValueEx ProhibitIpSec, error code 1630")) << world_.LogText();
  EXPECT_TRUE(LogHas("RegQueryValueEx AssumeUDPEncapsulationContextOnSendRule, error code 2"));
  // Even with no keys at all, the failed open is only logged and the prerequisite is met.
  registry_.Clear();
  EXPECT_TRUE(IpsecPrerequisiteMet());
  EXPECT_TRUE(
      LogHas("RegOpenKeyEx SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters, error code 2"));
}

// FixIpsecRegistry makes one AutoFixL2TPRegistry call to the helper. After a successful call the
// values meet the prerequisite. When the helper answers kHrAccessDenied, FixIpsecRegistry returns
// false and logs the code in hex.
TEST_F(PrerequisitesTest, AutomaticFixThroughTheHelperMeetsThePrerequisite) {
  registry_.SetDword(kRasManParametersKey, kProhibitIpSecValue, 1);
  registry_.SetDword(kPolicyAgentKey, kAssumeUdpEncapsulationValue, 0);
  ASSERT_FALSE(IpsecPrerequisiteMet());
  EXPECT_TRUE(FixIpsecRegistry());
  EXPECT_TRUE(IpsecPrerequisiteMet());
  EXPECT_EQ(helper_.CallsTo("AutoFixL2TPRegistry").size(), 1u);

  // A helper that fails the repair leaves the values alone.
  registry_.SetDword(kRasManParametersKey, kProhibitIpSecValue, 1);
  auto config = helper_.config();
  config.results["AutoFixL2TPRegistry"] = platform::kHrAccessDenied;
  helper_.SetConfig(config);
  EXPECT_FALSE(FixIpsecRegistry());
  EXPECT_FALSE(IpsecPrerequisiteMet());
  EXPECT_TRUE(
      LogHas("The helper service call failed with error code 0x80070005: AutoFixL2TPRegistry"))
      << world_.LogText();
}

// Every case makes exactly one RestartService call with "RasMan". The result is 0 only when the
// service ends up running, and a stopped service that can start counts as success. Disabled,
// missing and failing-start services give kResultRasManNotStarted.
TEST_F(PrerequisitesTest, RemoteAccessRestart) {
  struct Case {
    StandinService rasman;
    platform::HResult helper_answer;
    uint32_t expected;
    bool running_after;
  };
  StandinService disabled = State(ServiceState::Stopped);
  disabled.start_type = ServiceStartType::Disabled;
  StandinService failing_start = State(ServiceState::Running);
  // This service is running before the call, so running_after false shows that the restart stopped
  // it and the start then failed.
  failing_start.start_error = 1053;
  const std::vector<Case> cases = {
      {State(ServiceState::Running), 0, 0, true},
      {State(ServiceState::Stopped), 0, 0, true},
      {disabled, 0, kResultRasManNotStarted, false},
      {Missing(), 0, kResultRasManNotStarted, false},
      {failing_start, 0, kResultRasManNotStarted, false},
      // The helper service itself refuses: the service is never touched.
      {State(ServiceState::Stopped), platform::kHrFail, kResultRasManNotStarted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases.data()));
    services_.Reset();
    services_.SetService(kServiceRasMan, c.rasman);
    helper_.ClearCalls();
    auto config = helper_.config();
    config.results["RestartService"] = c.helper_answer;
    helper_.SetConfig(config);

    EXPECT_EQ(RestartRemoteAccessService(), c.expected);
    auto calls = helper_.CallsTo("RestartService");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{"RasMan"});
    EXPECT_EQ(services_.Service(kServiceRasMan).state == ServiceState::Running, c.running_after);
    // A negative helper answer, as with HRESULTs, means the service gets no action at all. Any
    // other answer records exactly one restart.
    EXPECT_EQ(services_.Actions(), c.helper_answer < 0
                                       ? std::vector<std::string>{}
                                       : std::vector<std::string>{"restart RasMan"});
  }
}

// The helper's "ipconfig /flushdns" runs once for every outcome of the cache flush. Each outcome
// writes its own log line, and the cache is asked three times.
TEST_F(PrerequisitesTest, FlushDnsCacheAsksTheHelperWhateverTheFlushDid) {
  for (auto outcome : {platform::DnsResolverCache::Outcome::Unavailable,
                       platform::DnsResolverCache::Outcome::Failed,
                       platform::DnsResolverCache::Outcome::Flushed}) {
    dns_.outcome = outcome;
    helper_.ClearCalls();
    FlushDnsCache();
    auto calls = helper_.CallsTo("RunCommand");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{"ipconfig /flushdns"});
  }
  EXPECT_EQ(dns_.flushes, 3);
  EXPECT_TRUE(LogHas("DNS resolver cache flush skipped: resolvectl not found")) << world_.LogText();
  EXPECT_TRUE(LogHas("Failed to flush the DNS resolver cache: resolvectl not found"));
  EXPECT_TRUE(LogHas("DNS resolver cache flushed"));
}

// The Linux flush runs "resolvectl flush-caches" by argument vector; a stand-in tool in a
// folder of the test's own records how it was called.
TEST_F(PrerequisitesTest, FlushRunsResolvectlWhenInstalled) {
  // The script writes its arguments to `record`, each followed by "|", and exits with
  // RESOLVECTL_STATUS, or 0 when that is unset.
  testing::TempDir bin;
  const std::string record = bin.File("args");
  const std::string tool = bin.File("resolvectl");
  testing::WriteFileBytes(
      tool, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record + "'\nexit ${RESOLVECTL_STATUS:-0}\n");
  // The mode bits let the script run as the tool.
  chmod(tool.c_str(), 0755);

  // The cache searches only the given folder, so FindTool returns the script's full path.
  platform::ResolvectlDnsCache cache(bin.path());
  EXPECT_EQ(cache.FindTool(), tool);
  platform::Platform p;
  p.dns_cache = &cache;
  // with_cache replaces dns_cache for this scope only, on top of the fixture's platform.
  testing::ScopedPlatform with_cache(p);

  FlushDnsCache();
  // "flush-caches|" shows that exactly one argument was passed.
  EXPECT_EQ(testing::ReadFileBytes(record), "flush-caches|");
  EXPECT_TRUE(LogHas("DNS resolver cache flushed")) << world_.LogText();

  // The variable is set before Flush so the child inherits status 3. It is removed again before
  // the check, so later runs see the default. The detail names the tool path and the status.
  setenv("RESOLVECTL_STATUS", "3", 1);
  std::string detail;
  EXPECT_EQ(cache.Flush(detail), platform::DnsResolverCache::Outcome::Failed);
  unsetenv("RESOLVECTL_STATUS");
  EXPECT_EQ(detail, tool + " exited with status 3");

  // Relative folders in the search path are never used; no tool means skipped.
  platform::ResolvectlDnsCache relative("bin:.:" + bin.path() + "/missing");
  EXPECT_EQ(relative.FindTool(), "");
  EXPECT_EQ(relative.Flush(detail), platform::DnsResolverCache::Outcome::Unavailable);
}

}  // namespace
}  // namespace veltrano
