// The datapath's parts that need no root: keys, the registration's address and answer checks,
// the engine's answers, the helper's configuration file.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <memory>

#include "TempDir.h"
#include "dispatch/ConnectionConfig.h"
#include "dispatch/Registration.h"
#include "dispatch/WireGuardEngine.h"
#include "dispatch/WireGuardKeys.h"

namespace veltrano::dispatch {
namespace {

// Two calls must give different private keys. The public key must equal the X25519 key that
// OpenSSL derives again from the private half.
TEST(WireGuardKeys, PairIsFreshAndThePublicKeyBelongsToThePrivateOne) {
  const auto first = MakeWireGuardKeyPair();
  const auto second = MakeWireGuardKeyPair();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->private_key, second->private_key);
  // The public key derived again from the private one by OpenSSL.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, first->private_key.data(), 32),
      EVP_PKEY_free);
  ASSERT_TRUE(key);
  WireGuardKey derived{};
  // size goes in as the buffer's capacity of 32 bytes and comes back as the number of bytes
  // written.
  size_t size = derived.size();
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(key.get(), derived.data(), &size), 1);
  EXPECT_EQ(derived, first->public_key);
}

TEST(WireGuardKeys, TextForms) {
  WireGuardKey key{};
  // Byte i is i*8+1, so the bytes run 1, 9, 17, 25 and the hex text starts "01091119". The 32
  // bytes give 64 hex characters.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 8 + 1);
  EXPECT_EQ(KeyToHex(key).substr(0, 8), "01091119");
  EXPECT_EQ(KeyToHex(key).size(), 64u);
  EXPECT_EQ(KeyFromBase64(KeyToBase64(key)), key);
  // KeyFromBase64 accepts only text that decodes to exactly 32 bytes, so both shorter and longer
  // input give nothing.
  EXPECT_FALSE(KeyFromBase64("AAAA"));                        // too short
  EXPECT_FALSE(KeyFromBase64(KeyToBase64(key) + "AAAA"));     // too long
}

// RegistrationUrl takes a bare host, a host with a port, or an https URL with a trailing slash,
// and appends the fixed registration path. Plain http, a path or query, user info, spaces and
// empty input all give an empty URL.
TEST(Registration, UrlOfAServerName) {
  const struct {
    const char* server;
    const char* url;
  } cases[] = {
      {"203.0.113.10", "https://203.0.113.10/api/datapath/v1/register"},
      {"comm.example:8443", "https://comm.example:8443/api/datapath/v1/register"},
      {"https://comm.example/", "https://comm.example/api/datapath/v1/register"},
      {"http://203.0.113.10", ""},  // never the token over plain HTTP
      {"evil.example/x?", ""},
      {"a@b", ""},
      {"host name", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RegistrationUrl(c.server), c.url) << c.server;
}

TEST(Registration, AnswerIsCheckedBeforeAnythingReachesTheKernel) {
  // The key's other 29 bytes are zero; only a valid 32-byte key is needed here.
  const std::string key = KeyToBase64(WireGuardKey{1, 2, 3});
  const std::string good = "{\"code\":0,\"serverPublicKey\":\"" + key +
                           "\",\"endpoint\":\"192.0.2.2:51820\",\"address\":\"100.64.0.2/32\","
                           "\"keepalive\":1}";
  const Registration parsed = ParseRegistrationAnswer(good);
  ASSERT_EQ(parsed.outcome, RegistrationOutcome::kRegistered) << parsed.message;
  EXPECT_EQ(parsed.endpoint, "192.0.2.2:51820");
  // The address is packed as one integer, part by part: 100 is 0x64, 64 is 0x40, then 0 and 2,
  // giving 0x64400002.
  EXPECT_EQ(parsed.address, 0x64400002u);
  EXPECT_EQ(parsed.prefix_length, 32);
  EXPECT_EQ(parsed.keepalive, 1);

  // Each answer breaks one rule, in order: a short key, an endpoint without a port, port 0, a host
  // name as the endpoint, an address with three parts, and a prefix above 32.
  const std::string bad_answers[] = {
      "{\"serverPublicKey\":\"AAAA\",\"endpoint\":\"192.0.2.2:51820\",\"address\":\"100.64.0.2\"}",
      "{\"serverPublicKey\":\"" + key + "\",\"endpoint\":\"192.0.2.2\",\"address\":\"100.64.0.2\"}",
      "{\"serverPublicKey\":\"" + key + "\",\"endpoint\":\"192.0.2.2:0\",\"address\":\"100.64.0.2\"}",
      "{\"serverPublicKey\":\"" + key + "\",\"endpoint\":\"host:51820\",\"address\":\"100.64.0.2\"}",
      "{\"serverPublicKey\":\"" + key + "\",\"endpoint\":\"192.0.2.2:51820\",\"address\":\"1.2.3\"}",
      "{\"serverPublicKey\":\"" + key + "\",\"endpoint\":\"192.0.2.2:51820\",\"address\":\"100.64.0.2/40\"}",
  };
  for (const std::string& answer : bad_answers)
    EXPECT_EQ(ParseRegistrationAnswer(answer).outcome, RegistrationOutcome::kFailed) << answer;
}

// Register tries each server in turn. When all fail, the message names the last one tried and
// never includes the token.
TEST(Registration, EveryServerDownIsAFailureThatNamesTheLastReason) {
  ConnectionConfig config;
  config.comm_servers = {"127.0.0.2:1", "http://127.0.0.1"};
  config.token = "secret-token";
  const std::atomic<bool> cancel{false};
  const Registration result = Register(config, WireGuardKey{}, cancel);
  EXPECT_EQ(result.outcome, RegistrationOutcome::kFailed);
  EXPECT_NE(result.message.find("http://127.0.0.1"), std::string::npos) << result.message;
  EXPECT_EQ(result.message.find("secret-token"), std::string::npos);
}

// ParsePeerState reads only the first peer, so the second peer's rx_bytes=9 is ignored.
// AnswerErrno returns the errno value, or -1 when the answer has no errno line.
TEST(WireGuardEngine, ReadsTheFirstPeerOfAGetAnswer) {
  const std::string answer =
      "private_key=00\nlisten_port=40000\npublic_key=aa\nendpoint=192.0.2.2:51820\n"
      "last_handshake_time_sec=1700000000\nlast_handshake_time_nsec=5\nrx_bytes=1234\n"
      "tx_bytes=5678\npublic_key=bb\nrx_bytes=9\nerrno=0\n\n";
  const PeerState peer = ParsePeerState(answer);
  EXPECT_EQ(peer.last_handshake_sec, 1700000000);
  EXPECT_EQ(peer.rx_bytes, 1234u);
  EXPECT_EQ(peer.tx_bytes, 5678u);
  EXPECT_EQ(AnswerErrno(answer), 0);
  EXPECT_EQ(AnswerErrno("errno=22\n\n"), 22);
  EXPECT_EQ(AnswerErrno("listen_port=1\n\n"), -1);
  // An answer without any peer leaves the handshake time at 0.
  EXPECT_EQ(ParsePeerState("private_key=00\nerrno=0\n\n").last_handshake_sec, 0);
}

TEST(ConnectionConfig, ServersInOrderWithoutRepeats) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/connectionConfig.conf";
  // Backups follow commServer in their listed order. Spaces are trimmed, empty items are dropped,
  // and a repeat of commServer appears only once. Each line splits at its first '=', so the token
  // keeps its inner "=".
  std::ofstream(path) << "commServer=203.0.113.10\norchId=3\ncpeId=7\ncustomerId=10086\n"
                         "token=t=k\nserial=S1\nbackupCommServers=203.0.113.11, 203.0.113.10,,"
                         "203.0.113.12\n";
  ConnectionConfig config;
  std::string error;
  ASSERT_TRUE(LoadConnectionConfig(path, config, error)) << error;
  EXPECT_EQ(config.comm_servers,
            (std::vector<std::string>{"203.0.113.10", "203.0.113.11", "203.0.113.12"}));
  EXPECT_EQ(config.token, "t=k");
  EXPECT_EQ(config.customer_id, "10086");

  // With both server keys empty the load fails, and a missing file fails too.
  std::ofstream(path) << "commServer=\nbackupCommServers=\n";
  EXPECT_FALSE(LoadConnectionConfig(path, config, error));
  EXPECT_FALSE(LoadConnectionConfig(dir.path() + "/missing", config, error));
}

}  // namespace
}  // namespace veltrano::dispatch
