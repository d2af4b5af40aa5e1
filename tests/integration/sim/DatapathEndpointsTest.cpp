// zorvik-sim as the datapath's communication server: the "{comm}" placeholder of the connect
// answer, the WireGuard key registration, and what the simulator tells the WireGuard device.
// The device is a fake UAPI socket here that records each request and answers as told; a real
// wireguard-go device needs root and is driven by the end-to-end test.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "OrchestratorPaths.h"
#include "SimProcess.h"
#include "TempDir.h"

namespace veltrano {
namespace {

using nlohmann::json;
using testing::kConnectPath;
using testing::SimOptions;
using testing::SimProcess;
using testing::TempDir;
using testing::WriteFileBytes;

// Drives zorvik-sim over HTTPS and plain HTTP with libcurl while a FakeUapi thread plays the
// WireGuard device, recording each UAPI request the simulator writes and replying with a scripted
// errno line. The fixture's Start writes the scenario, with optional fault rules spliced in, to a
// temporary directory. With a device it binds the fake socket before launching the simulator, so
// the start configuration reaches the socket. Tests check the HTTP answers as JSON, then compare
// the recorded UAPI requests, in order, with the exact texts AddRequest and RemoveRequest build.
constexpr char kRegister[] = "/api/datapath/v1/register";
// Reached only over plain HTTP with no token or body; the tests expect it to remove each added
// peer from the device and report how many it removed.
constexpr char kDropPeers[] = "/sim/datapath/drop-peers";

// acme's connect answer names a dead server first and this simulator as the backup; globex has
// no connect section (the defaults).
constexpr char kDatapathScenario[] = R"({
  "tenants": [
    {"customer": "acme", "customerId": 10086, "orchDomain": "{orch}",
     "users": [{"name": "alice", "password": "Alice#2024", "signIn": {"token": "tok-alice"}}]},
    {"customer": "globex", "customerId": 20010, "orchDomain": "{orch}",
     "users": [{"name": "carol", "password": "Carol#2024", "signIn": {"token": "tok-carol"}}]}
  ],
  "connect": {
    "10086": {"commServer": "127.0.0.1:1", "candidateCommServers": ["{comm}", "192.0.2.9"]}
  }
  FAULTS
})";

// Replaces the six-character FAULTS marker, which kDatapathScenario always contains. With no
// faults the marker is erased, leaving "connect" as the last member; faults `{"x":1}` become `,
// "faults": {"x":1}` after it.
std::string Scenario(const std::string& faults = "") {
  std::string text = kDatapathScenario;
  text.replace(text.find("FAULTS"), 6, faults.empty() ? "" : ", \"faults\": " + faults);
  return text;
}

// EVP_EncodeBlock writes 4 padded characters per started 3 bytes plus a NUL, hence the buffer
// size. For a 32-byte key: 4 * (34 / 3) = 44 characters, in a 45-byte buffer. The result is cut to
// the returned length, dropping the NUL.
std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Two lower-case digits per byte, high nibble first, so 'A' (0x41) gives "41". UAPI requests carry
// keys in this form, so AddRequest and RemoveRequest can match the recorded text byte for byte.
std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The X25519 public key of a private key given as 64 hex digits; empty on failure.
std::string PublicKeyOfHex(const std::string& hex) {
  std::string raw;
  // Each pair of digits becomes one byte; a trailing odd digit is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  // OpenSSL refuses a raw X25519 private key that is not 32 bytes, which lands in the empty-string
  // return.
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(
      EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  if (key == nullptr) return "";
  std::string pub(32, '\0');
  size_t size = pub.size();
  bool ok =
      EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pub.data()), &size) == 1;
  EVP_PKEY_free(key);
  // Accepted only when OpenSSL wrote exactly 32 bytes, so callers can test the result's size
  // alone.
  return ok && size == 32 ? pub : "";
}

// A WireGuard device's UAPI socket as far as the simulator can tell: each connection carries one
// request up to its empty line, which is recorded and answered with `answer`.
class FakeUapi {
 public:
  // When bind or listen fails, bound_ stays false and no thread starts; callers must check bound()
  // before relying on the socket. A path longer than sun_path is cut short by strncpy.
  explicit FakeUapi(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    bound_ =
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(fd_, 8) == 0;
    // Serve runs on this thread until the destructor sets stop_; the lambda holds this, so the
    // object has to outlive the thread.
    if (bound_) thread_ = std::thread([this] { Serve(); });
  }
  ~FakeUapi() {
    // Serve notices stop_ within one 20 ms poll. The join comes before close, so the listening
    // descriptor stays open while Serve can still use it. The unlink frees the path for a later
    // bind.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
    unlink(path_.c_str());
  }

  bool bound() const { return bound_; }
  // Applies to connections accepted after the call. A connection already being read may still get
  // the old answer.
  void Answer(const std::string& answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
  }
  // Returns a copy taken under the lock, so the serving thread can keep appending while a test
  // inspects it.
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Handles one connection at a time, in the order they are accepted. Each connection carries
  // exactly one request and one answer.
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout keeps the loop checking stop_ while no client connects.
      if (poll(&p, 1, 20) != 1) continue;
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[256];
      // A request ends at its blank line. Two quiet seconds, end of file or a read error stop the
      // loop early, and the partial text is still recorded and answered.
      while (request.find("\n\n") == std::string::npos) {
        pollfd c{client, POLLIN, 0};
        if (poll(&c, 1, 2000) != 1) break;
        ssize_t n = read(client, buffer, sizeof(buffer));
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        answer = answer_;
      }
      (void)!send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(client);
    }
  }

  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  // The default is success, so the simulator's start configuration is accepted unless a test sets
  // another answer first.
  std::string answer_ = "errno=0\n\n";
  std::vector<std::string> requests_;
  std::thread thread_;
};

struct DatapathAnswer {
  // Stays 0 when curl got no response.
  long status = 0;
  // Holds a discarded JSON value when the body does not parse; see Post.
  json body;
};

// libcurl write callback. Returning the full byte count tells curl that every byte was taken; any
// other value would abort the transfer.
size_t Append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// A registration body as the datapath sends it.
json RegisterBody(const std::string& key, int64_t customer_id = 10086) {
  // A body the simulator accepts for acme: customer_id defaults to acme's 10086 and the key is
  // sent as Base64.
  return {{"orchId", 3},
          {"cpeId", 7},
          {"customerId", customer_id},
          {"serial", "SN-1"},
          {"publicKey", Base64(key)}};
}

class DatapathEndpointsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  // With a device: the fake UAPI socket, endpoint 127.0.0.1:51820, network 10.77.0.0/24,
  // keepalive 1 s.
  bool Start(bool with_device, const std::string& faults = "") {
    SimOptions options;
    options.scenario = dir_.File("scenario.json");
    WriteFileBytes(options.scenario, Scenario(faults));
    if (with_device) {
      // Bound before the simulator starts so the start configuration arrives at this socket. If
      // binding fails, the simulator is never launched.
      uapi_ = std::make_unique<FakeUapi>(dir_.File("zpop.sock"));
      if (!uapi_->bound()) return false;
      options.extra_args = {
          "--wg-uapi",    dir_.File("zpop.sock"), "--wg-endpoint",  "127.0.0.1:51820",
          "--wg-network", "10.77.0.0/24",         "--wg-keepalive", "1"};
    }
    return sim_.Start(options);
  }

  DatapathAnswer Post(const std::string& url, const std::string& body, const std::string& token) {
    std::string text;
    DatapathAnswer answer;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Ignores any proxy set in the environment so requests go straight to the local simulator.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Trusts the simulator's own CA for HTTPS; plain HTTP URLs ignore this option.
    curl_easy_setopt(curl, CURLOPT_CAINFO, sim_.ca_path().c_str());
    // The explicit size sends the body exactly as given, including an empty body or one that is
    // not JSON.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
    // An empty Expect header stops curl from waiting for a 100-continue reply.
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    list = curl_slist_append(list, "Content-Type: application/json");
    list = curl_slist_append(list, "sn: SN-1");
    list = curl_slist_append(list, "type: windows");
    // An empty token sends neither the auth header nor customerId; the refusal cases and DropPeers
    // use this.
    if (!token.empty()) {
      list = curl_slist_append(list, ("X-FH-AUTH-HEADER: " + token).c_str());
      list =
          curl_slist_append(list, token == "tok-carol" ? "customerId: 20010" : "customerId: 10086");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    // EXPECT rather than ASSERT, so the header list and handle are still freed after a transport
    // failure.
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK) << url;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    // Parsing without exceptions gives a discarded value on bad input instead of throwing out of
    // the test.
    answer.body = json::parse(text, nullptr, false);
    return answer;
  }

  DatapathAnswer Register(const json& body, const std::string& token = "tok-alice") {
    return Post(sim_.HttpsUrl(kRegister), body.dump(), token);
  }
  // Goes over plain HTTP with no body and no token.
  DatapathAnswer DropPeers() { return Post(sim_.HttpUrl(kDropPeers), "", ""); }

  // The exact add text the tests expect: one /32 allowed IP that replaces the peer's others, and
  // keepalive 1, matching the --wg-keepalive 1 that Start passes.
  static std::string AddRequest(const std::string& key, const std::string& address) {
    return "set=1\npublic_key=" + Hex(key) + "\nreplace_allowed_ips=true\nallowed_ip=" + address +
           "/32\npersistent_keepalive_interval=1\n\n";
  }
  static std::string RemoveRequest(const std::string& key) {
    return "set=1\npublic_key=" + Hex(key) + "\nremove=true\n\n";
  }

  TempDir dir_;
  std::unique_ptr<FakeUapi> uapi_;  // declared before sim_: the simulator stops first
  SimProcess sim_;
};

// Two distinct 32-byte keys; 32 is the only length the registration tests accept (31 and 33 are
// refused).
const std::string kKeyA(32, 'A');
const std::string kKeyB(32, 'B');

TEST_F(DatapathEndpointsTest, ConnectAnswerNamesThisSimulatorAsCommServer) {
  ASSERT_TRUE(Start(false));
  const std::string self = "127.0.0.1:" + std::to_string(sim_.https_port());
  DatapathAnswer acme = Post(sim_.HttpsUrl(kConnectPath), "{}", "tok-alice");
  ASSERT_EQ(acme.status, 200);
  EXPECT_EQ(acme.body["commuServerAddr"], "127.0.0.1:1");
  EXPECT_EQ(acme.body["candidateCommServers"], json::array({self, "192.0.2.9"}));

  // globex has no connect section, so these are the values the simulator is expected to use by
  // default.
  DatapathAnswer globex = Post(sim_.HttpsUrl(kConnectPath), "{}", "tok-carol");
  ASSERT_EQ(globex.status, 200);
  EXPECT_EQ(globex.body["commuServerAddr"], "203.0.113.10");
  EXPECT_EQ(globex.body["candidateCommServers"], json::array({"203.0.113.11"}));
}

TEST_F(DatapathEndpointsTest, RefusedRegistrationsLeaveTheDeviceAlone) {
  ASSERT_TRUE(Start(true));
  json no_serial = RegisterBody(kKeyA);
  no_serial.erase("serial");
  json customer_text = RegisterBody(kKeyA);
  customer_text["customerId"] = "10086";
  json not_base64 = RegisterBody(kKeyA);
  // '*' is outside the Base64 alphabet, so this fails decoding rather than the length check.
  not_base64["publicKey"] = "not*base64*at*all*not*base64*at*all*not*ba=";
  struct Case {
    const char* name;
    std::string token;
    std::string body;
    long status;
  } cases[] = {
      {"no token", "", RegisterBody(kKeyA).dump(), 401},
      {"token never issued", "tok-nobody", RegisterBody(kKeyA).dump(), 401},
      {"another tenant's customerId", "tok-carol", RegisterBody(kKeyA).dump(), 403},
      {"key of 31 bytes", "tok-alice", RegisterBody(std::string(31, 'A')).dump(), 400},
      {"key of 33 bytes", "tok-alice", RegisterBody(std::string(33, 'A')).dump(), 400},
      {"key not base64", "tok-alice", not_base64.dump(), 400},
      {"no serial", "tok-alice", no_serial.dump(), 400},
      {"customerId as text", "tok-alice", customer_text.dump(), 400},
      {"empty body", "tok-alice", "", 400},
      {"body not JSON", "tok-alice", "{\"orchId\":", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatapathAnswer answer = Post(sim_.HttpsUrl(kRegister), c.body, c.token);
    EXPECT_EQ(answer.status, c.status);
    // The JSON body's code repeats the HTTP status in each case.
    EXPECT_EQ(answer.body["code"], c.status);
    if (c.status == 401) EXPECT_EQ(answer.body["message"], "Invalid token");
    if (c.status == 403) EXPECT_EQ(answer.body["message"], "Wrong customer");
  }
  EXPECT_EQ(uapi_->Requests().size(), 1u) << "only the configuration at start";
}

TEST_F(DatapathEndpointsTest, WithoutDeviceRegistrationIsUnavailable) {
  // No --wg-uapi, so the simulator has no device: registration and drop-peers both answer 503.
  ASSERT_TRUE(Start(false));
  DatapathAnswer answer = Register(RegisterBody(kKeyA));
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, json({{"code", 503}, {"message", "No datapath peer"}}));
  EXPECT_EQ(DropPeers().status, 503);
}

TEST_F(DatapathEndpointsTest, DeviceGetsKeyAtStartAndPeersAsClientsRegister) {
  ASSERT_TRUE(Start(true));
  std::vector<std::string> sent = uapi_->Requests();
  ASSERT_EQ(sent.size(), 1u);
  std::smatch match;
  // The start configuration sets a private key and the listen port (51820, taken from
  // --wg-endpoint), and replaces any peers. The key is captured so the server public key can be
  // derived from it.
  ASSERT_TRUE(std::regex_match(sent[0], match,
                               std::regex("set=1\nprivate_key=([0-9a-f]{64})\nlisten_port=51820\n"
                                          "replace_peers=true\n\n")))
      << sent[0];
  // Derived independently here, so the serverPublicKey in the answer can be checked against the
  // key the device was given.
  const std::string server_public = PublicKeyOfHex(match[1]);
  ASSERT_EQ(server_public.size(), 32u);

  DatapathAnswer a = Register(RegisterBody(kKeyA));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, json({{"code", 0},
                          {"serverPublicKey", Base64(server_public)},
                          {"endpoint", "127.0.0.1:51820"},
                          {"address", "10.77.0.2/32"},
                          {"network", "10.77.0.0/24"},
                          {"keepalive", 1}}));
  // Over plain HTTP as well; the next key gets the next address, a known key keeps its own.
  DatapathAnswer b = Post(sim_.HttpUrl(kRegister), RegisterBody(kKeyB).dump(), "tok-alice");
  EXPECT_EQ(b.body["address"], "10.77.0.3/32");
  EXPECT_EQ(Register(RegisterBody(kKeyA)).body["address"], "10.77.0.2/32");
  sent = uapi_->Requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1], AddRequest(kKeyA, "10.77.0.2"));
  EXPECT_EQ(sent[2], AddRequest(kKeyB, "10.77.0.3"));
  // Re-registering a known key still sends an add request, with the same address.
  EXPECT_EQ(sent[3], AddRequest(kKeyA, "10.77.0.2"));

  // The tunnel is lost: both peers leave the device, once.
  DatapathAnswer dropped = DropPeers();
  EXPECT_EQ(dropped.status, 200);
  EXPECT_EQ(dropped.body, json({{"code", 0}, {"dropped", 2}}));
  EXPECT_EQ(DropPeers().body["dropped"], 0);
  sent = uapi_->Requests();
  ASSERT_EQ(sent.size(), 6u);
  // One remove per peer, in the order the peers were first added. The second drop finds none and
  // sends nothing.
  EXPECT_EQ(sent[4], RemoveRequest(kKeyA));
  EXPECT_EQ(sent[5], RemoveRequest(kKeyB));

  // Registering again brings a peer back with its old address.
  EXPECT_EQ(Register(RegisterBody(kKeyB)).body["address"], "10.77.0.3/32");
  sent = uapi_->Requests();
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[6], AddRequest(kKeyB, "10.77.0.3"));
  EXPECT_EQ(DropPeers().body["dropped"], 1);

  // Registrations are recorded like every request.
  EXPECT_EQ(sim_.RequestsTo(kRegister).size(), 4u);
}

TEST_F(DatapathEndpointsTest, FaultRuleRejectsWithoutAddingThePeer) {
  // The fault answers the first registration with 401 before the device is involved, and then lets
  // later ones through.
  ASSERT_TRUE(Start(true, R"({"/api/datapath/v1/register": {"status": 401, "times": 1}})"));
  EXPECT_EQ(Register(RegisterBody(kKeyA)).status, 401);
  EXPECT_EQ(uapi_->Requests().size(), 1u);
  DatapathAnswer second = Register(RegisterBody(kKeyA));
  EXPECT_EQ(second.status, 200);
  // Gets the first address, so the faulted attempt used none.
  EXPECT_EQ(second.body["address"], "10.77.0.2/32");
  EXPECT_EQ(uapi_->Requests().size(), 2u);
}

TEST_F(DatapathEndpointsTest, DeviceFailuresAnswerUnavailable) {
  ASSERT_TRUE(Start(true));
  // Any nonzero errno from the device turns the registration into a 503.
  uapi_->Answer("errno=22\n\n");
  DatapathAnswer refused = Register(RegisterBody(kKeyA));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, json({{"code", 503}, {"message", "Datapath peer failed"}}));
  // The failed attempt took no address.
  uapi_->Answer("errno=0\n\n");
  EXPECT_EQ(Register(RegisterBody(kKeyB)).body["address"], "10.77.0.2/32");
  uapi_->Answer("errno=5\n\n");
  // The drop sends a remove for B, and the device's errno 5 makes it answer 503.
  EXPECT_EQ(DropPeers().status, 503);
}

TEST_F(DatapathEndpointsTest, DeviceRefusingTheStartConfigurationStopsTheSimulator) {
  // Options are built by hand because Start would launch the simulator before the refusing answer
  // could be set.
  uapi_ = std::make_unique<FakeUapi>(dir_.File("early.sock"));
  ASSERT_TRUE(uapi_->bound());
  uapi_->Answer("errno=1\n\n");
  SimOptions options;
  options.scenario = dir_.File("scenario.json");
  WriteFileBytes(options.scenario, Scenario());
  options.extra_args = {"--wg-uapi",       dir_.File("early.sock"), "--wg-endpoint",
                        "127.0.0.1:51820", "--wg-network",          "10.77.0.0/24"};
  // errno=1 on the start configuration makes the launch fail; exactly one request reached the
  // socket.
  EXPECT_FALSE(sim_.Start(options));
  EXPECT_EQ(uapi_->Requests().size(), 1u);
}

}  // namespace
}  // namespace veltrano
