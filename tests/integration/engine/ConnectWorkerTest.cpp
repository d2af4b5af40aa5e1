// The connect worker against zorvik-sim, after a real password sign-in: the "/connect" request,
// what the answer leaves in the settings and for the mode start, the filter list, stop requests
// and failed answers. The mode start itself is replaced by a recorder (the worker's test seam).
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ClientSim.h"
#include "FakeSystemFacts.h"
#include "OrchestratorPaths.h"
#include "RecordingSink.h"
#include "ScopedPlatform.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "api/EngineApi.h"
#include "engine/ConnectWorker.h"
#include "engine/FilterConfig.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/Hashing.h"
#include "foundation/SettingsStore.h"
#include "platform/standin/StandinRouteHelper.h"
#include "platform/standin/StandinTunnelHelper.h"
#include "platform/standin/StandinWindowsFacts.h"
#include "session/EngineMessages.h"
#include "session/HostRoutes.h"
#include "session/ResultCodes.h"

namespace veltrano {
namespace {

using testing::kConnectPath;

using nlohmann::json;
using testing::RecordedRequest;
using testing::RecordingSink;

// Also the index given to both ZORVIK addresses in SetUp, so the address found by index and the
// route helper's index answer agree; tests compare the profile's adapter_index and the pop route
// index against it.
constexpr int32_t kAdapterIndex = 7;  // the route stand-in's answer for "ZORVIK"

// What the mode start received; filled by the recorder below.
struct StartRecord {
  // Tests expect exactly 1 after a successful run and 0 after every failure or stop, so this count
  // shows whether the worker reached the mode start at all.
  int calls = 0;
  ConnectProfile profile;
};
// A global because RecordStart is handed over as a plain function pointer and cannot capture
// anything; ResetState replaces it with a fresh record so that counts never carry from one case to
// the next.
StartRecord g_start;

// Keeps a copy of the profile and reports success through both the request's result and the return
// value, so the sequence ends as if the mode had started. It sends nothing to the sink, which is
// why successful runs leave no connect result entries.
uint32_t RecordStart(ConnectRequest& request, const ConnectProfile& profile) {
  ++g_start.calls;
  g_start.profile = profile;
  request.result = 0;
  return 0;
}

// Stand-ins that raise a stop request at a chosen point of the sequence.
class StoppingRouteHelper : public platform::StandinRouteHelper {
 public:
  // Off by default so that the sign-in and the other tests' lookups run normally; only the stop
  // test arms it, and only for the case that needs it.
  bool armed = false;
  // Raises the engine's stop flag and then still answers normally, so the lookup itself succeeds
  // and the worker only notices the flag at its next check.
  platform::HResult GetInterfaceIndex(int32_t kind, const std::string& adapter,
                                      int32_t& index) override {
    if (armed) Engine().stop_requested = true;  // after the first check, before the request
    return StandinRouteHelper::GetInterfaceIndex(kind, adapter, index);
  }
};

class StoppingTunnelHelper : public platform::StandinTunnelHelper {
 public:
  bool armed = false;
  // Raises the flag but still lets the base helper save the list, so the stop comes from a later
  // check and not from a failed save.
  platform::HResult SaveFilterConfig(const std::string& text) override {
    if (armed) Engine().stop_requested = true;  // during the filter download
    return StandinTunnelHelper::SaveFilterConfig(text);
  }
};

// The body as the orchestrator must receive it: the three templates, written out here.
std::string ExpectedBody(const char* kind, const std::string& ip, const std::string& version,
                         const std::string& serial, bool pop_failed, int log_type) {
  // The kind picks the template: "vpn" and "client" have their own, and any other text, such as
  // the "hybrid" the cases pass, falls to the third. The client template adds "connectMode":3 and
  // "useClientSpecifyMode":true.
  std::string body;
  if (std::string(kind) == "vpn") {
    body =
        R"({"internalIp":"IP","deviceModel":"windows","mobileVersion":"VER","sn":"SN","needIpsecKey":true,"deviceSupportMode":"vpn","supportFeature":{"supportHttps":true,"supportIpFilterDownloadUrlV2":true,"supportHeartBeat":true,"supportCheckToken":true}, "clientDeviceInfo":{"windows_32_bit":false},"connectExtraInfo":{"connectPopFailed":POP},"mobileActionLogType":TYPE})";
  } else if (std::string(kind) == "client") {
    body =
        R"({"internalIp":"IP","deviceModel":"windows","connectMode":3,"mobileVersion":"VER","sn":"SN","needIpsecKey":true,"deviceSupportMode":"hybird","supportFeature":{"supportHttps":true, "supportIpFilterDownloadUrlV2":true, "supportHeartBeat":true,"supportCheckToken":true},"clientDeviceInfo":{"windows_32_bit":false},"connectExtraInfo":{"connectPopFailed":POP,"useClientSpecifyMode":true},"mobileActionLogType":TYPE})";
  } else {
    body =
        R"({"internalIp":"IP","deviceModel":"windows","mobileVersion":"VER","sn":"SN","needIpsecKey":true,"deviceSupportMode":"hybird","supportFeature":{"supportHttps":true, "supportIpFilterDownloadUrlV2":true, "supportHeartBeat":true,"supportCheckToken":true},"clientDeviceInfo":{"windows_32_bit":false},"connectExtraInfo":{"connectPopFailed":POP},"mobileActionLogType":TYPE})";
  }
  for (auto [from, to] : {std::pair<std::string, std::string>{"\"IP\"", "\"" + ip + "\""},
                          {"\"VER\"", "\"" + version + "\""},
                          {"\"SN\"", "\"" + serial + "\""},
                          {"POP", pop_failed ? "true" : "false"},
                          {"TYPE", std::to_string(log_type)}}) {
    // Only the first match is replaced. Each template holds each placeholder once. A missing one
    // would make find return npos, and std::string::replace would then throw std::out_of_range.
    body.replace(body.find(from), from.size(), to);
  }
  return body;
}

// A header of a GET answer (the client's own HTTP client keeps answers' headers for POSTs only).
std::string FetchHeader(const std::string& url, const std::vector<std::string>& request_headers,
                        const std::string& name) {
  // The name carries its colon, so "Filter-Verify:" matches only that header and not a longer
  // header name that starts the same way.
  struct Capture {
    std::string name;
    std::string value;
  } capture{name + ":", ""};
  // A separate libcurl GET that sends the given raw "Name: value" lines as request headers and
  // keeps only one answer header.
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const std::string& header : request_headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // Returning the full size*count tells libcurl the body was taken, so the transfer goes on while
  // the body is dropped; a smaller return would abort it. The unary plus turns the captureless
  // lambda into a plain function pointer, as the variadic curl_easy_setopt needs.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &capture);
  curl_easy_setopt(
      curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* user) {
        auto* c = static_cast<Capture*>(user);
        std::string line(data, size * count);
        if (strncasecmp(line.c_str(), c->name.c_str(), c->name.size()) == 0) {
          c->value = line.substr(c->name.size());
          while (!c->value.empty() && std::isspace(c->value.back())) c->value.pop_back();
          while (!c->value.empty() && c->value.front() == ' ') c->value.erase(0, 1);
        }
        return size * count;
      });
  // The result code is not read, so a failed transfer simply leaves the value empty and the
  // caller's length check catches it.
  curl_easy_perform(curl);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return capture.value;
}

class ConnectWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    facts_.AddAddress("10.8.0.5", 24, kAdapterIndex, "ZORVIK");
    facts_.AddAddress("192.168.1.20", 24, 2, "eth0");
    platform::Platform p;
    p.system_facts = &facts_;
    p.route_helper = &routes_;
    p.tunnel_helper = &helper_;
    p.windows_facts = &windows10_;
    // The platform points at this fixture's members and stays installed for the test. TearDown
    // drops it last, after the recorder is unhooked and the state is reset, so those steps still
    // run against it.
    scope_ = std::make_unique<testing::ScopedPlatform>(p);
    ResetState();
    // Hooked after ResetState, so every test starts with an empty record and the recorder in place
    // of the real mode start.
    SetTunnelStartForTesting(&RecordStart);
  }
  void TearDown() override {
    SetTunnelStartForTesting(nullptr);
    ResetState();
    // Removed from the process environment, which outlives the fixture, so the next test does not
    // inherit it.
    unsetenv("VELTRANO_EXTRA_CA_FILE");
    scope_.reset();
  }
  // Also called at the start of each loop case, because the cases share one simulator and one
  // fixture and must not see the flags, filter state or remembered host routes of the case before.
  static void ResetState() {
    g_start = StartRecord();
    ResetFilterStateForTesting();
    ForgetHostRoutes();
    Engine().stop_requested = false;
    Engine().client_specified_mode = false;
    SetConnectPopFailed(false);
    SetRemoteAccessCheck(false);
  }

  // Starts the simulator with one tenant per entry of `connects`, each connecting as its entry
  // says: "acme" (10086) first, then "t1" (30001), "t2" (30002) ..., each with the user alice.
  void StartSim(const std::vector<json>& connects,
                const std::function<void(json&)>& edit = nullptr) {
    ASSERT_TRUE(
        testing::StartSimForClient(sim_, scratch_.File("scenario.json"), [&](json& scenario) {
          // Tenant 0 ("acme") is not added here, so it must already be in the scenario; only
          // entries after the first add a tenant, each with the same user and password as alice.
          for (size_t i = 0; i < connects.size(); ++i) {
            if (i > 0) {
              scenario["tenants"].push_back(
                  {{"customer", Customer(i)},
                   {"customerId", CustomerId(i)},
                   {"orchDomain", "{orch}"},
                   {"users", json::array({{{"name", "alice"}, {"password", "Alice#2024"}}})}});
            }
            // The key is the decimal customer id, e.g. entry 2 is stored under "30002".
            scenario["connect"][std::to_string(CustomerId(i))] = connects[i];
          }
          if (edit) edit(scenario);
        }));
  }

  // The real password sign-in of alice at a tenant of StartSim.
  void SignIn(size_t tenant = 0) {
    std::string message;
    // ValidateUser returns 0 on success and fills the message otherwise. The token it stores under
    // "AuthToken" is the one every connect request must carry.
    ASSERT_EQ(ValidateUser(Customer(tenant), "alice", "Alice#2024", &message), 0u) << message;
    token_ = GetSettingString("AuthToken");
    ASSERT_FALSE(token_.empty());
    // Clearing the log here lets the route tests see only the calls that the connect itself makes.
    routes_.ClearCalls();  // the sign-in pins the orchestrator's own host routes
  }

  void StartAndSignIn(const json& connect = json::object(),
                      const std::function<void(json&)>& edit = nullptr) {
    StartSim({connect}, edit);
    SignIn();
  }

  // Tenant 0 is "acme" with id 10086; tenant n is "tn" with id 30000+n, e.g. tenant 3 is "t3" with
  // id 30003.
  static std::string Customer(size_t tenant) {
    return tenant == 0 ? "acme" : "t" + std::to_string(tenant);
  }
  static int64_t CustomerId(size_t tenant) { return tenant == 0 ? 10086 : 30000 + tenant; }
  // The customer id is part of the path, so each tenant's list download can be counted or given a
  // fault of its own. The "/site-1/3" part comes back as the "FilterVersion" setting.
  static std::string FilterPath(size_t tenant = 0) {
    return "/api/mobile/v2/filter/" + std::to_string(CustomerId(tenant)) + "/site-1/3/list.json";
  }

  // A new sink and request for each run, so entries and the message come only from this run. The
  // message starts as "left over" so that a run which never sets it cannot pass a check on the
  // message. The worker reports the mode it chose through the pointer to mode_.
  uint32_t Run(int32_t reason = kConnectByUser) {
    sink_ = std::make_unique<RecordingSink>();
    request_ = ConnectRequest();
    request_.mode = &mode_;
    request_.reason = reason;
    request_.message = "left over";
    return RunConnectSequence(request_, sink_.get());
  }

  std::vector<RecordedRequest> RequestsTo(const std::string& path) const {
    return sim_.RequestsTo(path);
  }

  // Only the connect result messages, so the count shows how many results the run reported,
  // whatever else the sink received.
  std::vector<RecordingSink::Entry> ConnectResults() const {
    std::vector<RecordingSink::Entry> out;
    for (const auto& e : sink_->Entries())
      if (e.message.id == kWmConnectResult) out.push_back(e);
    return out;
  }

  std::string LogText() const { return world_.LogText(); }

  testing::IsolatedFoundation world_;
  testing::FakeSystemFacts facts_;
  StoppingRouteHelper routes_;
  StoppingTunnelHelper helper_;
  platform::StandinWindowsFacts windows10_;
  std::unique_ptr<testing::ScopedPlatform> scope_;
  testing::TempDir scratch_;
  testing::SimProcess sim_;
  std::string token_;
  // Atomic because the worker writes the chosen mode through a pointer to it.
  std::atomic<uint32_t> mode_{0};
  ConnectRequest request_;
  std::unique_ptr<RecordingSink> sink_;
};

// The part after the last slash is replaced: a trailing slash gets "connect" appended, and text
// without any slash comes back unchanged.
TEST(ConnectUrlTest, EverythingFromTheLastSlashBecomesConnect) {
  EXPECT_EQ(ConnectUrl("https://o.example/api/mobile/v2/auth"),
            "https://o.example/api/mobile/v2/connect");
  EXPECT_EQ(ConnectUrl("https://o.example/api/mobile/v2/"),
            "https://o.example/api/mobile/v2/connect");
  EXPECT_EQ(ConnectUrl("no-slash"), "no-slash");
}

// All cases use one tenant and one simulator, so its request log grows by one per case; seen is
// the position of the current case's request in that log.
TEST_F(ConnectWorkerTest, RequestBodiesAndHeadersAreExact) {
  StartAndSignIn();
  std::string version;
  ASSERT_TRUE(ClientVersion(version));
  const std::string serial = GetDeviceSerial();
  // Version 6.1 build 7601, used by the case that must ask for the vpn mode.
  platform::StandinWindowsConfig win6_config;
  win6_config.major = 6;
  win6_config.minor = 1;
  win6_config.build = 7601;
  platform::StandinWindowsFacts windows6(win6_config);

  struct Case {
    const char* name;
    bool windows6;
    bool client_mode;
    int32_t reason;
    bool pop_failed;
    bool adapter;
    const char* kind;
    int log_type;
  } cases[] = {
      {"plain connect", false, false, kConnectByUser, false, true, "hybrid", 1},
      {"client-chosen mode", false, true, kConnectByUser, false, true, "client", 4},
      {"ordered reconnect after a failed attempt", false, false, kReconnectOrdered, true, true,
       "hybrid", 2},
      {"ordered reconnect wins over the client-chosen mode", false, true, kReconnectOrdered, false,
       true, "client", 2},
      {"mode switch", false, false, kReconnectSwitchMode, false, true, "hybrid", 4},
      {"Windows 6 asks for the vpn mode", true, true, kConnectByUser, false, true, "vpn", 4},
      {"no adapter yet", false, false, kConnectByUser, false, false, "hybrid", 1},
  };
  // Counts the connect requests of the cases already run, so the next request is expected at that
  // index.
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Platform p;
    p.windows_facts = c.windows6 ? static_cast<platform::WindowsFacts*>(&windows6) : &windows10_;
    // Installs the case's Windows facts only for this loop body; the object ends with each
    // iteration.
    testing::ScopedPlatform windows(p);
    Engine().client_specified_mode = c.client_mode;
    SetConnectPopFailed(c.pop_failed);
    // -1 means the adapter has no index. The body then carries an empty internalIp, and the log
    // must say "Internal IP: None", which is checked after the loop.
    routes_.SetInterfaceIndex(c.adapter ? kAdapterIndex : -1);

    EXPECT_EQ(Run(c.reason), 0u) << request_.message;
    auto sent = RequestsTo(kConnectPath);
    // Exactly one new request per case; an extra or a missing request fails before the index below
    // could point at the wrong one.
    ASSERT_EQ(sent.size(), seen + 1);
    // A by-reference copy taken before seen goes up, so it is this case's request.
    const RecordedRequest& r = sent[seen++];
    EXPECT_EQ(r.body, ExpectedBody(c.kind, c.adapter ? "10.8.0.5" : "", version, serial,
                                   c.pop_failed, c.log_type));
    EXPECT_EQ(r.Header("X-FH-AUTH-HEADER"), token_);
    EXPECT_EQ(r.Header("sn"), serial);
    EXPECT_EQ(r.Header("type"), "windows");
    EXPECT_EQ(r.Header("customerId"), "10086");
    EXPECT_NE(r.Header("Content-Type").find("application/json"), std::string::npos);
    EXPECT_EQ(r.violation, "");
    // The worker remembers the internal address it sent, and it stays empty when no adapter was
    // found.
    EXPECT_EQ(LastConnectValues().internal_ip, c.adapter ? "10.8.0.5" : "");
  }
  EXPECT_NE(LogText().find("Internal IP: None"), std::string::npos);
}

// Each case is a tenant of its own with its own connect answer. Every case signs in again and
// starts from reset flags, so what one mode leaves behind cannot satisfy the checks of another.
TEST_F(ConnectWorkerTest, EachModeLeavesItsSettingsAndProfile) {
  struct Case {
    const char* name;
    json connect;
    uint32_t mode;
    std::function<void(const ConnectProfile&, const ConnectValues&)> check;
  } cases[] = {
      {"datapath",
       {{"mode", "NATIVE"}},
       0,
       [](const ConnectProfile& p, const ConnectValues&) {
         EXPECT_EQ(p.comm_server, "203.0.113.10");
         EXPECT_EQ(p.backup_comm_servers, "203.0.113.11");
         EXPECT_EQ(p.orch_id, 3);
         EXPECT_EQ(p.answer_customer_id, 10086);
         EXPECT_EQ(p.customer_id, "10086");
         // The datapath answer gives no key, while the VCPE case below expects one.
         EXPECT_FALSE(p.psk.has_value());
       }},
      {"VCPE in lower case, a zero switch delay and a non-address among the remote IPs",
       {{"mode", "VCPE"},
        {"connectMode", "vcpe"},
        {"answer",
         {{"connModeSwitchTime", 0},
          {"heartbeatInterval", 25},
          {"remoteIps", {"10.1.1.1", "evil.example", "10.2.0.0/16"}}}}},
       1,
       [](const ConnectProfile& p, const ConnectValues& v) {
         EXPECT_EQ(p.vgw_ip, "198.51.100.7");
         EXPECT_EQ(p.public_ip, "192.0.2.44");
         EXPECT_NE(p.check_status_url.find("/api/mobile/v2/gateway/vcpe/"), std::string::npos);
         EXPECT_EQ(p.check_repeat_times, 8);
         EXPECT_EQ(p.ipsec_name.value_or("-"), "vpnuser");
         EXPECT_EQ(p.ipsec_password.value_or("-"), "Dial#Pass1");
         EXPECT_EQ(p.psk.value_or("-"), "Psk#Secret1");
         // A zero switch delay is kept as -1, whereas the last case shows that a non-zero 45 is
         // kept as 45.
         EXPECT_EQ(v.mode_switch_delay, -1);
         // The host name is dropped, while the address and the CIDR block are kept and joined by
         // commas.
         EXPECT_EQ(v.remote_ips, "10.1.1.1,10.2.0.0/16");
         EXPECT_EQ(GetSettingInt("HeartbeatInterval", 0), 25u);
       }},
      {"DCPE counts the adapter's addresses",
       {{"mode", "DCPE"}, {"checkRepeatTimes", 3}},
       2,
       [](const ConnectProfile& p, const ConnectValues& v) {
         EXPECT_NE(p.check_status_url.find("/api/mobile/v2/gateway/dcpe/"), std::string::npos);
         EXPECT_EQ(p.check_repeat_times, 3);
         EXPECT_EQ(p.auth_header_line, "X-FH-AUTH-HEADER:" + p.token);
         // Two, because the test adds a second ZORVIK address before the simulator starts.
         EXPECT_EQ(v.dcpe_address_count, 2u);
         EXPECT_EQ(p.dcpe_address_count, 2u);
       }},
      {"intranet whatever the connect mode says",
       {{"mode", "intranet"}, {"connectMode", "VCPE"}},
       3,
       [](const ConnectProfile&, const ConnectValues&) {}},
      {"unknown mode text",
       {{"mode", "NATIVE"}, {"connectMode", "QUANTUM"}, {"answer", {{"connModeSwitchTime", 45}}}},
       0,
       [](const ConnectProfile&, const ConnectValues& v) { EXPECT_EQ(v.mode_switch_delay, 45); }},
  };
  // A second address on the ZORVIK adapter, which gives the DCPE count of 2 and makes the
  // profile's internal IP the later address.
  facts_.AddAddress("10.8.0.6", 24, kAdapterIndex, "ZORVIK");
  std::vector<json> connects;
  for (const Case& c : cases) connects.push_back(c.connect);
  StartSim(connects);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ResetState();
    SetTunnelStartForTesting(&RecordStart);
    helper_.ClearCalls();
    SetSettingInt("HeartbeatInterval", 0);
    SetSettingString("HeartbeatUrl", "");
    SetSettingString("FilterVerify", "");  // each mode fetches its own list
    SignIn(i);
    // A value the worker must overwrite, so the mode checked below comes from this run's answer.
    mode_ = 2;

    ASSERT_EQ(Run(), 0u) << request_.message;
    EXPECT_EQ(mode_.load(), c.mode);
    ASSERT_EQ(g_start.calls, 1);
    const ConnectProfile& p = g_start.profile;
    EXPECT_EQ(p.mode, c.mode);
    EXPECT_EQ(p.token, token_);
    EXPECT_EQ(p.notify, sink_.get());
    EXPECT_EQ(p.cpe_id, 7);
    EXPECT_EQ(p.internal_ip, "10.8.0.6");  // the adapter's last address
    EXPECT_EQ(p.adapter_index, kAdapterIndex);
    c.check(p, LastConnectValues());

    EXPECT_EQ(GetSettingString("HeartbeatUrl"), sim_.HttpsUrl("/api/mobile/v2/heartbeat"));
    // The VCPE case sets the interval to 25 in its answer; every other case must get the default
    // of 10.
    if (c.connect.value("answer", json::object()).count("heartbeatInterval") == 0) {
      EXPECT_EQ(GetSettingInt("HeartbeatInterval", 0), 10u);
    }
    EXPECT_EQ(GetSettingInt("HeartbeatTimeout", 0), 120000u);
    EXPECT_EQ(GetSettingInt("CpeId", 0), 7u);
    // Intranet mode has no filter list; every other mode fetches one.
    EXPECT_EQ(RequestsTo(FilterPath(i)).size(), c.mode == 3 ? 0u : 1u);
    // The download and the save move together: intranet does neither, and every other mode does
    // each once.
    EXPECT_EQ(helper_.CallsTo("SaveFilterConfig").size(), c.mode == 3 ? 0u : 1u);
    EXPECT_TRUE(ConnectResults().empty());  // only the mode start reports success
  }
  // The simulator marks requests that break its protocol; this checks every request made by all
  // five cases.
  for (const RecordedRequest& r : sim_.Requests()) EXPECT_EQ(r.violation, "") << r.path;
}

TEST_F(ConnectWorkerTest, FilterListIsDownloadedMergedAndThenCurrent) {
  // The main server is given as a host name and the candidates as addresses. The checks below show
  // that the name is dropped from the profile and only the addresses are merged into the list.
  StartAndSignIn({{"mode", "NATIVE"},
                  {"commServer", "comm.example.com"},
                  {"candidateCommServers", {"203.0.113.11", "203.0.113.12"}}});
  ASSERT_EQ(Run(), 0u) << request_.message;

  // The servers that are addresses join the black set; the list now routes by mode 0.
  const std::string merged =
      R"({"ipSetMode": 0, "whiteIpSet": ["10.20.0.0/16"], "blackIpSet": ["203.0.113.11","203.0.113.12"]})";
  auto saves = helper_.CallsTo("SaveFilterConfig");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].args.at(0), merged);
  EXPECT_EQ(testing::ReadFileBytes(FilterConfigPath()), merged);
  // The remembered check value is the digest of the merged bytes that were written, not of what
  // the orchestrator sent, so a later run can compare it with the file on disk.
  EXPECT_EQ(GetSettingString("FilterVerify"), FixedSuffixDigest(merged));
  EXPECT_EQ(GetSettingString("FilterVersion"), "/site-1/3");
  EXPECT_EQ(g_start.profile.comm_server, "");
  EXPECT_EQ(g_start.profile.backup_comm_servers, "203.0.113.11,203.0.113.12");
  auto downloads = RequestsTo(FilterPath());
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].Header("X-FH-AUTH-HEADER"), token_);
  EXPECT_EQ(downloads[0].Header("sn"), GetDeviceSerial());

  // The next connect finds it current.
  ResetFilterStateForTesting();
  ASSERT_EQ(Run(), 0u) << request_.message;
  EXPECT_EQ(RequestsTo(FilterPath()).size(), 1u);
  EXPECT_EQ(helper_.CallsTo("SaveFilterConfig").size(), 1u);
  EXPECT_EQ(CurrentFilterState().black_set, "203.0.113.11,203.0.113.12");

  // A file changed by hand is replaced.
  testing::WriteFileBytes(FilterConfigPath(), merged + " ");
  ASSERT_EQ(Run(), 0u) << request_.message;
  EXPECT_EQ(RequestsTo(FilterPath()).size(), 2u);
  EXPECT_EQ(testing::ReadFileBytes(FilterConfigPath()), merged);
}

TEST_F(ConnectWorkerTest, VcpeAnswerIsLoggedMaskedAndItsListCheckValueAgrees) {
  StartAndSignIn({{"mode", "VCPE"},
                  {"filter", {{"ipSetMode", -1}, {"blackIpSet", {"1.1.1.1"}}}},
                  {"answer", {{"token", "agent-token-77"}}}});
  // The VCPE answer's token, dial password and key must all stay out of the log.
  ASSERT_EQ(Run(), 0u) << request_.message;
  EXPECT_EQ(mode_.load(), 1u);

  const std::string log = LogText();
  for (const std::string& secret : {token_, std::string("Dial#Pass1"), std::string("Psk#Secret1"),
                                    std::string("agent-token-77")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  // Secret fields stay in the logged answer, but with their values replaced by three asterisks.
  EXPECT_NE(log.find(R"("ipsecPassword":"***")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("psk":"***")"), std::string::npos);
  EXPECT_NE(log.find(R"("vgwIp":"198.51.100.7")"), std::string::npos);  // the rest stays readable

  // No server to merge outside the datapath: the remembered digest is the orchestrator's own.
  const std::string url = sim_.HttpUrl(FilterPath());
  std::string check = FetchHeader(url, {"X-FH-AUTH-HEADER: " + token_, "sn: " + GetDeviceSerial()},
                                  "Filter-Verify");
  // 32 characters; an empty value here means the separate request got no header.
  ASSERT_EQ(check.size(), 32u);
  EXPECT_EQ(GetSettingString("FilterVerify"), check);
  // The answer's ipSetMode of -1 becomes the route mode, and the black set holds just the one
  // address, since no server is merged in.
  EXPECT_EQ(CurrentFilterState().route_mode, -1);
  EXPECT_EQ(CurrentFilterState().black_set, "1.1.1.1");
}

TEST_F(ConnectWorkerTest, FilterDownloadFailuresEndTheConnect) {
  struct Case {
    const char* name;
    json fault;
    platform::HResult save_result;
    uint64_t wparam;
    // Each case's lparam is the HTTP status, 0 for the helper's refusal, or -1 when only a
    // transport code at or above 12000 can be checked.
    int64_t lparam;  // -1: a transport code
  } cases[] = {
      {"server error", {{"status", 500}}, 0, kResultFilterListFailed, 500},
      {"connection dropped", {{"close", true}}, 0, kResultFilterListFailed, -1},
      {"helper refuses the list", json(), platform::kHrFail, kResultHelperSaveFailed, 0},
  };
  // One NATIVE tenant per case; each fault is keyed by that tenant's list path, and the helper
  // case has none because its download succeeds.
  StartSim(std::vector<json>(std::size(cases), {{"mode", "NATIVE"}}), [&](json& s) {
    for (size_t i = 0; i < std::size(cases); ++i)
      if (!cases[i].fault.is_null()) s["faults"][FilterPath(i)] = cases[i].fault;
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ResetState();
    SetTunnelStartForTesting(&RecordStart);
    SetSettingString("FilterVerify", "");
    platform::StandinTunnelHelperConfig config;
    // Only a failing result is set; the other cases use the default helper configuration.
    if (c.save_result != 0) config.results["SaveFilterConfig"] = c.save_result;
    helper_.SetConfig(config);
    SignIn(i);

    // The return value and the text are the same for all three causes; only wparam tells a refused
    // save from a failed download.
    EXPECT_EQ(Run(), kResultFilterListFailed);
    EXPECT_EQ(request_.message, "2012 Can not get filter list");
    EXPECT_EQ(g_start.calls, 0);
    auto results = ConnectResults();
    ASSERT_EQ(results.size(), 1u);
    // The result is posted rather than sent, and it carries no text.
    EXPECT_FALSE(results[0].sent);
    EXPECT_EQ(results[0].message.wparam, c.wparam);
    if (c.lparam >= 0) {
      EXPECT_EQ(results[0].message.lparam, c.lparam);
    } else {
      EXPECT_GE(results[0].message.lparam, 12000);  // a transport code, not a status
    }
    if (c.save_result == 0) {
      EXPECT_EQ(GetSettingString("FilterVerify"), "");  // nothing half-remembered
    }
  }
  // Back to the default configuration, so the failing save does not leak into TearDown.
  helper_.SetConfig({});
}

TEST_F(ConnectWorkerTest, StopRequestAtEachCheckpointEndsWith329AndNoMessage) {
  enum Point { kBeforeRequest, kAfterRequest, kAfterDownload };
  struct Case {
    const char* name;
    Point point;
    size_t connects;
    size_t downloads;
  } cases[] = {
      {"before the request", kBeforeRequest, 0, 0},
      {"after the request", kAfterRequest, 1, 0},
      {"after the filter download", kAfterDownload, 1, 1},
  };
  StartAndSignIn();
  // Totals of the requests expected in the shared simulator log so far, since every case adds to
  // the same log.
  size_t connects = 0, downloads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetState();
    SetTunnelStartForTesting(&RecordStart);
    SetSettingString("FilterVerify", "");  // the list is downloaded each time
    // Set before the run, so the very first check stops it and nothing reaches the orchestrator.
    if (c.point == kBeforeRequest) Engine().stop_requested = true;
    // Per the table, with the route helper armed one connect request goes out and no list is
    // downloaded.
    routes_.armed = c.point == kAfterRequest;
    helper_.armed = c.point == kAfterDownload;

    // The same result and text at every point, and no message to the sink at all.
    EXPECT_EQ(Run(), kResultBusy);
    EXPECT_EQ(request_.message, "Stopped because of a disconnect command");
    EXPECT_TRUE(sink_->Entries().empty());
    EXPECT_EQ(g_start.calls, 0);
    // The additions inside the checks build the running totals: 0, 1, 1 for connect requests and
    // 0, 0, 1 for downloads.
    EXPECT_EQ(RequestsTo(kConnectPath).size(), connects += c.connects);
    EXPECT_EQ(RequestsTo(FilterPath()).size(), downloads += c.downloads);
    // Disarmed so the next case and TearDown run without a stop.
    routes_.armed = helper_.armed = false;
  }
}

TEST_F(ConnectWorkerTest, FailedAnswersCarryTheOrchestratorsText) {
  // Wraps a rule as the simulator's reject setting for one tenant's connect answer.
  auto reject = [](json rule) { return json{{"reject", std::move(rule)}}; };
  struct Case {
    const char* name;
    json connect;          // a tenant of its own when not null
    std::string token;     // replaces the session token when set ("-": none)
    std::string auth_url;  // replaces "AuthUrl" when set
    uint32_t result;       // 0: a transport code
    std::string message;   // the request's message (transport: built from the code)
    bool sent;             // WM_USER+3 sent synchronously with the text, not posted
  } cases[] = {
      {"401 reason 1", reject({{"invalidReasonCode", 1}, {"message", "Password changed"}}), "", "",
       kResultUnauthorized1, "401 ChangePass", true},
      {"401 reason 3", reject({{"invalidReasonCode", 3}, {"message", "Kicked off"}}), "", "",
       kResultUnauthorized3, "401 OrchKickOff", true},
      {"401 reason 5", reject({{"invalidReasonCode", 5}, {"message", "LDAP changed"}}), "", "",
       kResultUnauthorized5, "401 LdapConfigChange", true},
      {"401 any other reason",
       reject({{"invalidReasonCode", 9}, {"message", "Signed in elsewhere"}}), "", "",
       kResultUnauthorizedOther, "401 Signed in elsewhere", true},
      {"401 without a text", reject({{"invalidReasonCode", 9}, {"message", ""}}), "", "",
       kResultUnauthorizedOther, "Unknow error 24552", false},
      {"error with a text",
       reject({{"status", 500}, {"code", 1500}, {"message", "Internal trouble"}}), "", "", 500,
       "1500 Internal trouble", true},
      {"status without a text", reject({{"status", 503}, {"code", 503}}), "", "", 503,
       "Unknow error 503", false},
      // These reuse the last session, changed as they say.
      {"a token the orchestrator never issued", json(), "not-a-token", "", kResultUnauthorizedOther,
       "401 The token is invalid", true},
      {"nobody listening", json(), "", "http://127.0.0.1:1/api/mobile/v2/auth", 0, "", false},
      {"no session token", json(), "-", "", kResultTokenMissing,
       "2011 The token is invalid, please login again", false},
  };
  // Only rows with a connect answer get a tenant. They are the first seven rows, so the row index
  // i is also the tenant index for SignIn; the last three rows keep tenant 6's session and change
  // only what they list.
  std::vector<json> connects;
  for (const Case& c : cases)
    if (!c.connect.is_null()) connects.push_back(c.connect);
  StartSim(connects);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ResetState();
    SetTunnelStartForTesting(&RecordStart);
    if (!c.connect.is_null()) SignIn(i);
    // "-" clears the token, and the run then ends with kResultTokenMissing and a posted result
    // without text.
    if (!c.token.empty()) SetSettingString("AuthToken", c.token == "-" ? "" : c.token);
    // Only the auth URL changes, and the connect request then fails without an HTTP answer, so the
    // result is a transport code.
    if (!c.auth_url.empty()) SetSettingString("AuthUrl", c.auth_url);

    uint32_t result = Run();
    auto results = ConnectResults();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(g_start.calls, 0);
    EXPECT_EQ(results[0].sent, c.sent);
    EXPECT_EQ(results[0].message.wparam, result);
    // Text travels only with a result that is sent; a posted one carries none.
    EXPECT_EQ(results[0].message.text, c.sent ? c.message : "");
    // A transport failure has no code known in advance: the result must be at least 12000, and the
    // request's message must be the generic text with that number.
    if (c.result == 0) {
      EXPECT_GE(result, 12000u);
      EXPECT_EQ(request_.message, "Unknow error " + std::to_string(result));
      continue;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(request_.message, c.message);
  }
}

TEST_F(ConnectWorkerTest, PopRoutesGoThroughTheAdapterAsCheckedAddresses) {
  StartAndSignIn({{"mode", "NATIVE"},
                  {"answer",
                   {{"popIpsEnable", true},
                    {"orchDomains", {"localhost"}},
                    {"remoteIps", {"10.1.1.1", "1.2.3.4;reboot", "10.1.1.1/33"}}}}});
  ASSERT_EQ(Run(), 0u) << request_.message;

  const std::string expected = "127.0.0.1,10.20.0.0/16,10.1.1.1";
  std::vector<platform::StandinRouteHelper::Call> host_routes;
  // The interface lookups are skipped, so only the route changes are counted.
  for (const auto& call : routes_.Calls())
    if (call.method != "GetInterfaceIndex") host_routes.push_back(call);
  ASSERT_EQ(host_routes.size(), 2u);
  // The same set is deleted first and then added through ZORVIK, so routes left by an earlier
  // connect cannot remain alongside the new ones.
  EXPECT_EQ(host_routes[0].method, "DeleteHostRoutes");
  EXPECT_EQ(host_routes[0].addresses, expected);
  EXPECT_EQ(host_routes[1].method, "AddHostRoutes");
  EXPECT_EQ(host_routes[1].addresses, expected);
  EXPECT_EQ(host_routes[1].adapter, "ZORVIK");
  // The set is remembered for later removal, and it is also kept in the last connect values with
  // the adapter index it used.
  EXPECT_EQ(HostRoutesToDelete(), expected);
  EXPECT_EQ(LastConnectValues().pop_routes, expected);
  EXPECT_EQ(LastConnectValues().pop_route_index, kAdapterIndex);
  EXPECT_NE(LogText().find("1.2.3.4;reboot"), std::string::npos);  // dropped, and said so
}

TEST_F(ConnectWorkerTest, LeftoversOfADialerTunnelAndTheServiceFixComeFirst) {
  StartAndSignIn({{"mode", "NATIVE"}});
  testing::WriteFileBytes(
      FilterConfigPath(),
      R"({"ipSetMode": 0, "whiteIpSet": ["10.20.0.0/16"], "blackIpSet": ["1.1.1.1"]})");
  LoadFilterConfig();
  mode_ = static_cast<uint32_t>(ConnectionMode::Vcpe);
  SetRemoteAccessCheck(true);
  platform::StandinTunnelHelperConfig config;
  config.results["RestartService"] = platform::kHrFail;
  helper_.SetConfig(config);

  // The service fix failed: nothing else happens, and the result says so too.
  EXPECT_EQ(Run(), kResultRasManNotStarted);
  // The service check flag is cleared even though the restart failed.
  EXPECT_FALSE(RemoteAccessCheck());
  ASSERT_EQ(helper_.CallsTo("RestartService").size(), 1u);
  EXPECT_EQ(helper_.CallsTo("RestartService")[0].args.at(0), "RasMan");
  ASSERT_EQ(ConnectResults().size(), 1u);
  EXPECT_EQ(ConnectResults()[0].message.wparam, kResultRasManNotStarted);
  EXPECT_TRUE(RequestsTo(kConnectPath).empty());

  // Next time: the previous dialer tunnel's routes go first, then the request.
  helper_.SetConfig({});
  // With the default helper, the old black set's host routes and the white set's routes are
  // removed in that order, before the single connect request.
  ASSERT_EQ(Run(), 0u) << request_.message;
  std::vector<std::string> removals;
  for (const auto& call : routes_.Calls())
    if (call.method == "DeleteHostRoutes" || call.method == "RemoveRoutes")
      removals.push_back(call.method + " " + call.addresses);
  EXPECT_EQ(removals,
            (std::vector<std::string>{"DeleteHostRoutes 1.1.1.1", "RemoveRoutes 10.20.0.0/16"}));
  EXPECT_EQ(RequestsTo(kConnectPath).size(), 1u);
}

}  // namespace
}  // namespace veltrano
