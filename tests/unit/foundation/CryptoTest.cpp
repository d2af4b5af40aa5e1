/*
 * Tests the Base64, hashing, file checksum, RSA encryption and credential cipher helpers against
 * OpenSSL used directly. The helpers export a key's public half as Base64 DER, decrypt with a
 * chosen padding, and compute a reference MD5, so the expected values do not depend on the code
 * under test. One 2048-bit RSA key is made per suite. Each fixture test runs inside an isolated
 * data directory, log and settings store. The credential cipher's public key and OAEP flag live
 * outside any test, so they are reset before and after every test.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScopedPlatform.h"
#include "TempDir.h"
#include "build_config.h"
#include "foundation/Base64.h"
#include "foundation/CredentialCipher.h"
#include "foundation/Hashing.h"
#include "foundation/Logging.h"
#include "foundation/RsaEncrypt.h"
#include "foundation/TextEncoding.h"
#include "platform/Platform.h"

namespace veltrano {
namespace {

// Deleter for std::unique_ptr, so the EC key made in the failure test is released with
// EVP_PKEY_free on every exit path.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
// Deleter for the decryption context in Decrypt; it frees the context even when one of the early
// returns is taken.
struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// Base64 of the DER SubjectPublicKeyInfo, the form the orchestrator hands out.
std::string KeyTextOf(EVP_PKEY* key) {
  // With a pointer to nullptr, i2d_PUBKEY allocates the output buffer itself and returns its
  // length. That buffer belongs to OpenSSL and must be released with OPENSSL_free, which happens
  // after the Base64 copy is made.
  unsigned char* der = nullptr;
  int size = i2d_PUBKEY(key, &der);
  EXPECT_GT(size, 0);
  std::string text = Base64Encode(std::string_view(reinterpret_cast<char*>(der), size));
  OPENSSL_free(der);
  return text;
}

// kOaepSha1 exists only to show that OAEP with SHA-1 cannot open a ciphertext made with OAEP
// SHA-256.
enum class Padding { kPkcs1, kOaepSha256, kOaepSha1 };

// Decrypts Base64 ciphertext with the private key; nullopt when the padding does not check.
std::optional<std::string> Decrypt(EVP_PKEY* key, const std::string& cipher_b64, Padding padding) {
  std::string cipher = Base64Decode(cipher_b64);
  // Builds the context from the key with the default library context and no property query.
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0) return std::nullopt;
  if (padding == Padding::kPkcs1) {
    // Without implicit rejection a wrong padding is an error, not random bytes.
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return std::nullopt;
    // The return value is not checked; the padding was already set above, so decryption goes ahead
    // either way.
    EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0");
  } else {
    // The same digest serves both the OAEP label hash and MGF1, so the SHA-1 variant differs from
    // the SHA-256 one in both places.
    const EVP_MD* md = padding == Padding::kOaepSha256 ? EVP_sha256() : EVP_sha1();
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), md) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) <= 0)
      return std::nullopt;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
  size_t size = 0;
  // Two-call pattern: the first call only reports an upper bound for the output (256 bytes for a
  // 2048-bit key). The second call writes the plaintext and shrinks size to its real length, which
  // the resize below applies.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &size, in, cipher.size()) <= 0) return std::nullopt;
  std::string plain(size, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &size, in,
                       cipher.size()) <= 0)
    return std::nullopt;
  plain.resize(size);
  return plain;
}

// Reference MD5 as lower-case hex, two digits per byte. For example "abc" gives
// 900150983cd24fb0d6963f7d28e17f72. hex holds two digits and the terminating zero.
std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr), 1);
  char hex[3];
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

// A clock the test sets, so the time stamp inside a credential is known.
class SettableClock : public platform::Clock {
 public:
  // Now returns whatever the test stored in now. Steady and SleepFor are inert, so nothing in
  // these tests waits on real time.
  std::chrono::system_clock::time_point Now() override { return now; }
  std::chrono::steady_clock::time_point Steady() override { return {}; }
  void SleepFor(std::chrono::milliseconds) override {}
  std::chrono::system_clock::time_point now;
};

// Real data directory, log and settings database in a private temporary folder.
class CryptoTest : public ::testing::Test {
 protected:
  // Key generation at 2048 bits is slow, so it runs once for the whole suite. The raw pointer is
  // shared by all tests and freed in TearDownTestSuite.
  static void SetUpTestSuite() {
    rsa_key_ = EVP_RSA_gen(2048);
    ASSERT_NE(rsa_key_, nullptr);
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(rsa_key_);
    rsa_key_ = nullptr;
  }

  // Resetting on both sides keeps a public key or OAEP setting from one test out of the next.
  // OaepFlagStartsFromTheSetting depends on this, because it expects the flag to be read fresh
  // from the settings store.
  void SetUp() override { ResetCredentialCipherForTesting(); }
  void TearDown() override { ResetCredentialCipherForTesting(); }

  std::string LogText() const { return world_.LogText(); }
  // Writes the bytes into the isolated directory and returns the full path for the checksum
  // functions.
  std::string WriteFile(const std::string& name, const std::string& content) {
    std::string path = world_.dir().File(name);
    testing::WriteFileBytes(path, content);
    return path;
  }
  std::string Missing() const { return world_.dir().File("missing"); }
  // Writes through the settings backend of the current platform; a return of 0 is taken as
  // success.
  void WriteSettingInt(const std::string& key, uint32_t value) {
    ASSERT_EQ(platform::CurrentPlatform().settings->WriteInteger(key, value), 0u);
  }

  static EVP_PKEY* rsa_key_;
  testing::IsolatedFoundation world_;
};

EVP_PKEY* CryptoTest::rsa_key_ = nullptr;

// Vectors from RFC 4648 section 10 cover every padding length, in both directions. All 256 byte
// values must then round-trip, and the encoding must carry no line breaks.
TEST(Base64Test, EncodesAndDecodesRfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64Encode(plain), encoded) << plain;
    EXPECT_EQ(Base64Decode(encoded), plain) << encoded;
  }
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  std::string encoded = Base64Encode(all_bytes);
  EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(Base64Decode(encoded), all_bytes);
}

// The decoder is lenient. Characters outside the alphabet, including "=", are skipped. A trailing
// group of 2 or 3 characters still yields 1 or 2 bytes. A zero character ends decoding even inside
// a string_view that continues past it.
TEST(Base64Test, DecodingSkipsForeignCharactersAndKeepsPartialGroups) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},                  // line breaks in a key text
      {" Z m9v\tYm Fy ", "foobar"},                // spaces and tabs
      {"Zm9vYg", "foob"},                          // partial group of two: one byte
      {"Zm9vYmE", "fooba"},                        // partial group of three: two bytes
      {"Zm9vY", "foo"},                            // a lone character gives no byte
      {"Zm=9v", "foo"},                            // "=" anywhere is skipped
      {std::string_view("Zm9v\0YmFy", 9), "foo"},  // stops at a zero character
      {"!!!", ""},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(Base64Decode(text), bytes) << text;
}

// The check is against the verifier/challenge pair from RFC 7636 appendix B. Inputs up to 128
// characters are accepted; 129 gives an empty result.
TEST(HashingTest, Sha256Base64UrlMatchesRfc7636AndIsUrlSafe) {
  // RFC 7636, appendix B.
  EXPECT_EQ(Sha256Base64Url("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_FALSE(Sha256Base64Url(std::string(128, 'a')).empty());
  EXPECT_EQ(Sha256Base64Url(std::string(129, 'a')), "");
  for (int i = 0; i < 300; ++i) {
    std::string challenge = Sha256Base64Url("verifier-" + std::to_string(i));
    // A SHA-256 digest is 32 bytes, or 256 bits. Unpadded base64url needs ceil(256/6) = 43
    // characters for it, and must use no "+", "/" or "=".
    ASSERT_EQ(challenge.size(), 43u);
    ASSERT_EQ(challenge.find_first_of("+/="), std::string::npos) << challenge;
  }
}

// FileMd5 must match the known MD5 of "abc" and of an empty file. It must also match the reference
// digest on 100000 bytes whose values repeat through i*7 truncated to a char. A path that does not
// exist and a directory both give an empty string.
TEST_F(CryptoTest, FileMd5ReadsWholeFiles) {
  EXPECT_EQ(FileMd5(WriteFile("abc", "abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(FileMd5(WriteFile("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");
  std::string big;
  for (int i = 0; i < 100000; ++i) big.push_back(static_cast<char>(i * 7));
  EXPECT_EQ(FileMd5(WriteFile("big", big)), Md5Hex(big));
  EXPECT_EQ(FileMd5(Missing()), "");
  EXPECT_EQ(FileMd5(world_.dir().path()), "");
}

// An empty expected value accepts any readable file, but not a missing path or a directory. The
// comparison is case-sensitive, so the upper-case form of the correct digest is rejected.
TEST_F(CryptoTest, VerifyFileMd5) {
  std::string file = WriteFile("abc", "abc");
  struct Case {
    std::string expected;
    std::string path;
    bool result;
  } cases[] = {
      {"900150983cd24fb0d6963f7d28e17f72", file, true},
      {"", file, true},
      {"900150983CD24FB0D6963F7D28E17F72", file, false},
      {"d41d8cd98f00b204e9800998ecf8427e", file, false},
      {"900150983cd24fb0d6963f7d28e17f72", Missing(), false},
      {"", Missing(), false},
      {"", world_.dir().path(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VerifyFileMd5(c.expected, c.path), c.result) << c.expected << " " << c.path;

  std::string log = LogText();
  // A file that cannot be opened is logged at DEBUG level. A mismatch logs the expected and
  // computed digests exactly as given.
  EXPECT_NE(log.find("[DEBUG] Failed to open file"), std::string::npos) << log;
  EXPECT_NE(log.find("File checksum mismatch, expected: 900150983CD24FB0D6963F7D28E17F72, "
                     "computed: 900150983cd24fb0d6963f7d28e17f72"),
            std::string::npos)
      << log;
}

// The suffix comes from the build configuration and must be 13 characters long. The digest is MD5
// over the bytes followed by that suffix. The input with an embedded zero byte shows the bytes are
// taken by length, not up to the first zero.
TEST(HashingTest, FixedSuffixDigestAppendsTheBuildSuffix) {
  const std::string suffix = VELTRANO_DIGEST_SUFFIX;
  ASSERT_EQ(suffix.size(), 13u);
  for (const std::string& bytes :
       {std::string(), std::string("{\"whiteIpSet\":[\"10.0.0.0/8\"]}"), std::string("a\0b", 3)}) {
    std::string digest = FixedSuffixDigest(bytes);
    EXPECT_EQ(digest, Md5Hex(bytes + suffix));
    EXPECT_NE(digest, Md5Hex(bytes));
  }
}

TEST_F(CryptoTest, RsaEncryptionDecryptsWithTheMatchingPadding) {
  const std::string key = KeyTextOf(rsa_key_);
  // UTF-8 letters and a newline followed by a millisecond stamp, the same shape EncryptCredential
  // produces.
  const std::string plain = "p\xC3\xA4ssw\xC3\xB6rd\n1700000000000";

  std::string pkcs1 = RsaEncryptPkcs1(plain, key);
  ASSERT_FALSE(pkcs1.empty());
  // A 2048-bit key always yields 256 bytes of ciphertext, whatever the plaintext length.
  EXPECT_EQ(Base64Decode(pkcs1).size(), 256u);
  EXPECT_EQ(Decrypt(rsa_key_, pkcs1, Padding::kPkcs1), plain);
  // Each padding only opens its own ciphertext: PKCS#1 output fails under OAEP, and OAEP SHA-256
  // output fails under both SHA-1 OAEP and PKCS#1.
  EXPECT_EQ(Decrypt(rsa_key_, pkcs1, Padding::kOaepSha256), std::nullopt);

  std::string oaep = RsaEncryptOaep(plain, key);
  ASSERT_FALSE(oaep.empty());
  EXPECT_EQ(Decrypt(rsa_key_, oaep, Padding::kOaepSha256), plain);
  EXPECT_EQ(Decrypt(rsa_key_, oaep, Padding::kOaepSha1), std::nullopt);
  EXPECT_EQ(Decrypt(rsa_key_, oaep, Padding::kPkcs1), std::nullopt);

  // Key texts often arrive wrapped at 64 columns.
  std::string wrapped;
  // Breaks the key text every 64 characters with CRLF, which the key parsing must skip.
  for (size_t i = 0; i < key.size(); i += 64) wrapped += key.substr(i, 64) + "\r\n";
  EXPECT_EQ(Decrypt(rsa_key_, RsaEncryptOaep(plain, wrapped), Padding::kOaepSha256), plain);
}

// For every case and both paddings, the result must be empty and exactly one ERROR line must name
// the failing step. The secret plaintext must never reach the log.
TEST_F(CryptoTest, RsaEncryptionFailuresLogTheStepAndReturnEmpty) {
  // An EC key parses as a valid public key, so it reaches and fails the RSA type check.
  PkeyPtr ec_key(EVP_EC_gen("P-256"));
  ASSERT_NE(ec_key, nullptr);
  const std::string secret = "hunter2-secret";
  struct Case {
    std::string key;
    std::string plaintext;
    std::string step;
  } cases[] = {
      {"", secret, "Base64Decode"},
      {"====\r\n", secret, "Base64Decode"},
      {Base64Encode("certainly not DER"), secret, "d2i_PUBKEY"},
      {KeyTextOf(ec_key.get()), secret, "EVP_PKEY_is_a RSA"},
      // 2048-bit PKCS#1 v1.5 holds at most 245 bytes, OAEP-SHA-256 at most 190.
      {KeyTextOf(rsa_key_), std::string(246, 'x'), "EVP_PKEY_encrypt"},
  };
  for (const Case& c : cases) {
    for (bool oaep : {false, true}) {
      // Discards earlier log lines so the count below covers only this call.
      TakePendingLogLines();
      std::string result =
          oaep ? RsaEncryptOaep(c.plaintext, c.key) : RsaEncryptPkcs1(c.plaintext, c.key);
      EXPECT_EQ(result, "") << c.step;
      std::vector<std::string> lines = TakePendingLogLines();
      ASSERT_EQ(lines.size(), 1u) << c.step;
      EXPECT_NE(lines[0].find("[ERROR] Failed to encrypt credential at step " + c.step),
                std::string::npos)
          << lines[0];
    }
  }
  EXPECT_EQ(LogText().find(secret), std::string::npos);
}

// A credential is "<key text>:<Base64 ciphertext>". The plaintext is the password, a newline and
// the clock in milliseconds since the epoch. Two encryptions at the same instant still differ
// because both paddings are randomised, while their plaintexts stay equal.
TEST_F(CryptoTest, EncryptCredentialStampsEachEncryption) {
  SettableClock clock;
  platform::Platform with_clock;
  with_clock.clock = &clock;
  testing::ScopedPlatform scope(with_clock);

  const std::string key = KeyTextOf(rsa_key_);
  const std::string password = "S3cret-pass";
  // Before any key text is set, encryption returns empty.
  EXPECT_EQ(EncryptCredential(password), "");  // no key fetched yet
  SetPublicKeyText(key);

  for (bool oaep : {true, false}) {
    SetOaepEnabled(oaep);
    // The clock is set to 1700000000123 ms, so the stamp reads "1700000000123"; one millisecond
    // later it reads "1700000000124".
    clock.now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    TakePendingLogLines();
    std::string first = EncryptCredential(password);
    std::string same_instant = EncryptCredential(password);
    clock.now += std::chrono::milliseconds(1);
    std::string later = EncryptCredential(password);

    std::vector<std::string> plains;
    for (const std::string& result : {first, same_instant, later}) {
      // An rfind starting at position 0 returning 0 means the result begins with the key text and
      // a colon.
      ASSERT_EQ(result.rfind(key + ":", 0), 0u) << result;
      auto plain = Decrypt(rsa_key_, result.substr(key.size() + 1),
                           oaep ? Padding::kOaepSha256 : Padding::kPkcs1);
      ASSERT_TRUE(plain.has_value()) << "oaep=" << oaep;
      plains.push_back(*plain);
    }
    EXPECT_NE(first, same_instant);
    EXPECT_NE(first, later);
    EXPECT_EQ(plains[0], password + "\n1700000000123");
    EXPECT_EQ(plains[1], password + "\n1700000000123");
    EXPECT_EQ(plains[2], password + "\n1700000000124");

    // The OAEP announcement must appear when OAEP is on and be absent when it is off.
    bool announced = false;
    for (const std::string& line : TakePendingLogLines())
      announced |= line.find("Encrypting with RSA-OAEP (SHA-256)") != std::string::npos;
    EXPECT_EQ(announced, oaep);
  }
  EXPECT_EQ(LogText().find(password), std::string::npos);

  // After switching to a key text that encryption cannot use, the result is empty again.
  SetPublicKeyText("bm90IGEga2V5");
  EXPECT_EQ(EncryptCredential(password), "");
}

// With no setting present, OAEP is on and CurrentRsaType reports 1. A setting of 0 turns OAEP off
// and reports 0.
TEST_F(CryptoTest, OaepFlagStartsFromTheSetting) {
  EXPECT_TRUE(OaepEnabled());  // absent: default 1
  EXPECT_EQ(CurrentRsaType(), 1);
  // The reset makes the next OaepEnabled read the setting again instead of using the cached value.
  ResetCredentialCipherForTesting();
  WriteSettingInt("EnableEcbPublicKey", 0);
  EXPECT_FALSE(OaepEnabled());
  EXPECT_EQ(CurrentRsaType(), 0);
  // Read once: a later change of the setting does not switch a running process.
  WriteSettingInt("EnableEcbPublicKey", 1);
  // The value is cached after the first read, so rewriting the setting has no effect until the
  // next reset.
  EXPECT_FALSE(OaepEnabled());
}

// OAEP survives only when the rsaType array holds the element 1, as a number or as the string "1".
// Values such as 10 or 21, an empty array, or no member at all turn it off. The key is stored in
// every case.
TEST_F(CryptoTest, PublicKeyAnswerStoresKeyAndDowngradesWithoutType1) {
  struct Case {
    std::string rsa_type;  // raw JSON of the "rsaType" member, empty = absent
    bool keeps_oaep;
  } cases[] = {
      {"[0]", false},   {"[0,1]", true},   {"[1]", true}, {"[10]", false}, {"[21, 0]", false},
      {"[0, 1]", true}, {"[\"1\"]", true}, {"[]", false}, {"", false},
  };
  for (const Case& c : cases) {
    ResetCredentialCipherForTesting();
    SetOaepEnabled(true);
    // The answer is built around a fixed key value, with the rsaType member appended only when the
    // case gives one.
    std::string answer = "{\"code\":0,\"key\":\"MIIBIjANBg+/Kz\"";
    if (!c.rsa_type.empty()) answer += ",\"rsaType\":" + c.rsa_type;
    answer += "}";
    ApplyPublicKeyAnswer(answer);
    EXPECT_EQ(PublicKeyText(), "MIIBIjANBg+/Kz") << answer;
    EXPECT_EQ(OaepEnabled(), c.keeps_oaep) << answer;
  }

  // Once off, a later answer listing 1 does not switch OAEP back on.
  SetOaepEnabled(false);
  // The downgrade is one-way: a later answer offering 1 only replaces the key.
  ApplyPublicKeyAnswer("{\"key\":\"AAAA\",\"rsaType\":[0,1]}");
  EXPECT_FALSE(OaepEnabled());
  EXPECT_EQ(PublicKeyText(), "AAAA");
  // A successful answer logs the key text it stored.
  EXPECT_NE(LogText().find("Get public key successfully. key: AAAA"), std::string::npos);
}

}  // namespace
}  // namespace veltrano
