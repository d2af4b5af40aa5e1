/*
 * Unit tests for the second-factor helpers: the otpauth link and its QR symbol, recovery codes and
 * their address, the page chosen after a one-time-code demand, the sixty-second resend lock, the
 * SMS addresses, shown numbers and failure rules, and the settings-page password checks. Most
 * tests are tables of inputs and expected outputs. Only the resend lock uses shared state: a
 * manual clock installed through ScopedPlatform for that test.
 */
#include <gtest/gtest.h>

#include <qrcodegen.hpp>

#include "ManualClock.h"
#include "ScopedPlatform.h"
#include "auth/ChangePassword.h"
#include "auth/OtpBinding.h"
#include "auth/OtpRecovery.h"
#include "auth/OtpSecondFactor.h"
#include "auth/PhoneVerification.h"
#include "auth/ResendLock.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;

// Labels are cut at a weight of 45. Each accented letter weighs 3, so twenty of them (weight 60)
// keep fifteen (exactly 45) and gain "...". Forty-five plain letters reach 45 on the last one and
// also gain "...", while 44 do not.
TEST(OtpBinding, AuthUriLabelsAreShortenedAndEscaped) {
  const std::string e_acute = "\xC3\xA9";  // weight 3
  std::string twenty_accented;
  for (int i = 0; i < 20; ++i) twenty_accented += e_acute;
  std::string fifteen_accented;
  for (int i = 0; i < 15; ++i) fifteen_accented += "%C3%A9";
  struct Case {
    const char* name;
    // The issuer is "Zorvik_" plus the customer, cut by the same rule at 36, which keeps "acme
    // corp" and 25 of the 30 x's. The key is filtered rather than escaped: in the last case its
    // "&" is dropped and the rest stays.
    std::string account, key, customer, expected;
  } cases[] = {
      {"plain", "alice", "JBFHX9CSUMMI2IFV", "10086",
       "otpauth://totp/alice?secret=JBFHX9CSUMMI2IFV&issuer=Zorvik_10086"},
      {"twenty accented letters keep fifteen", twenty_accented, "K", "1",
       "otpauth://totp/" + fifteen_accented + "...?secret=K&issuer=Zorvik_1"},
      {"weight 45 reached at the last character", std::string(45, 'a'), "K", "1",
       "otpauth://totp/" + std::string(45, 'a') + "...?secret=K&issuer=Zorvik_1"},
      {"44 stays whole", std::string(44, 'a'), "K", "1",
       "otpauth://totp/" + std::string(44, 'a') + "?secret=K&issuer=Zorvik_1"},
      {"customer with a space, shortened at 36", "bob", "K", "acme corp" + std::string(30, 'x'),
       "otpauth://totp/bob?secret=K&issuer=Zorvik_acme%20corp" + std::string(25, 'x') + "..."},
      // Names cannot add parameters or change the secret.
      {"hostile names", "eve&secret=AAAA", "K", "x?issuer=y#",
       "otpauth://totp/eve%26secret%3DAAAA?secret=K&issuer=Zorvik_x%3Fissuer%3Dy%23"},
      {"characters outside base32 leave the key", "a", "AB&issuer=x", "1",
       "otpauth://totp/a?secret=ABissuer=x&issuer=Zorvik_1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OtpAuthUri(c.account, c.key, c.customer), c.expected) << c.name;
  }
}

// The terminal's blocks carry exactly the symbol qrcodegen makes of the text (medium error
// correction, boosted), inside a light quiet zone.
TEST(OtpBinding, TextBlocksCarryTheQrSymbol) {
  const std::string uri = OtpAuthUri("alice", "JBFHX9CSUMMI2IFV", "10086");
  // The whole module grid is compared with qrcodegen's at medium error correction, not just the
  // size.
  const QrSymbol symbol = EncodeQrSymbol(uri);
  const auto reference = qrcodegen::QrCode::encodeText(uri.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
  ASSERT_EQ(symbol.size, reference.getSize());
  const int quiet = 2;
  const std::string blocks = QrSymbolAsTextBlocks(symbol, quiet);
  // Back to modules: each line holds two rows; a block's top and bottom halves are light.
  std::vector<std::vector<bool>> light;
  size_t at = 0;
  while (at < blocks.size()) {
    std::vector<bool> top;
    std::vector<bool> bottom;
    for (; blocks[at] != '\n'; ++at) {
      bool t = false, b = false;
      if (blocks.compare(at, 3, "\u2588") == 0) {
        t = b = true;
      } else if (blocks.compare(at, 3, "\u2580") == 0) {
        t = true;
      } else if (blocks.compare(at, 3, "\u2584") == 0) {
        b = true;
      } else {
        ASSERT_EQ(blocks[at], ' ');
      }
      // Each block character is three bytes in UTF-8: this skips two and the loop's increment the
      // third, while a space takes one.
      if (blocks[at] != ' ') at += 2;
      top.push_back(t);
      bottom.push_back(b);
    }
    ++at;
    light.push_back(top);
    light.push_back(bottom);
  }
  const int side = symbol.size + 2 * quiet;
  // Each line carries two rows, so an odd side ends with a spare half-row. For example, a
  // 21-module symbol plus 4 gives 25 rows from 13 lines.
  ASSERT_GE(static_cast<int>(light.size()), side);
  for (int y = 0; y < side; ++y) {
    ASSERT_EQ(static_cast<int>(light[y].size()), side);
    for (int x = 0; x < side; ++x) {
      // Shifting by quiet maps text coordinates onto the symbol, so the margin must read as light.
      const bool dark = reference.getModule(x - quiet, y - quiet);  // false outside
      ASSERT_EQ(light[y][x], !dark) << x << "," << y;
    }
  }
  EXPECT_EQ(QrSymbolAsTextBlocks(QrSymbol{}), "");
  // A size of 0 is how a failed encoding is reported.
  EXPECT_EQ(EncodeQrSymbol(std::string(8000, 'x')).size, 0);  // beyond version 40
}

TEST(OtpRecovery, CodeAndUrl) {
  struct CodeCase {
    std::string typed;
    RecoveryCodeCheck expected;
    std::string kept;
  } codes[] = {
      {"7F3A9C2155D0B4E1", RecoveryCodeCheck::kOk, "7F3A9C2155D0B4E1"},
      {" 7F3A 9C21 55D0 B4E1\t", RecoveryCodeCheck::kOk, "7F3A9C2155D0B4E1"},
      {"", RecoveryCodeCheck::kEmpty, ""},
      {"  \n", RecoveryCodeCheck::kEmpty, ""},
      {"7F3A9C2155D0B4E", RecoveryCodeCheck::kMalformed, "7F3A9C2155D0B4E"},
      {"7F3A9C2155D0B4E12", RecoveryCodeCheck::kMalformed, "7F3A9C2155D0B4E12"},
      {"7F3A-9C2155D0B4E", RecoveryCodeCheck::kMalformed, "7F3A-9C2155D0B4E"},
  };
  for (CodeCase c : codes) {
    // A copy is passed because CheckRecoveryCode normalizes its argument in place. Whitespace is
    // stripped, and input left empty gives kEmpty. Sixteen characters pass, while fifteen,
    // seventeen or a dash give kMalformed.
    std::string code = c.typed;
    EXPECT_EQ(CheckRecoveryCode(code), c.expected) << c.typed;
    EXPECT_EQ(code, c.kept);
  }
  // The last path segment "auth" becomes "recoverOtpKey" and any query is dropped. With no path,
  // the segment is appended.
  struct UrlCase {
    const char* auth_url;
    const char* expected;
  } urls[] = {
      {"https://orch.example/api/mobile/v2/auth",
       "https://orch.example/api/mobile/v2/recoverOtpKey"},
      // Only the last segment: a host or an earlier segment with "/auth" stays.
      {"https://auth.example/auth/api/mobile/v2/auth",
       "https://auth.example/auth/api/mobile/v2/recoverOtpKey"},
      {"http://10.0.0.1:8080/authority/v2/auth?x=1",
       "http://10.0.0.1:8080/authority/v2/recoverOtpKey"},
      {"https://orch.example", "https://orch.example/recoverOtpKey"},
  };
  for (const UrlCase& c : urls) EXPECT_EQ(OtpRecoveryUrl(c.auth_url), c.expected) << c.auth_url;
}

TEST(OtpSecondFactor, PageAndCode) {
  EXPECT_FALSE(PageForOtpRequired({}).has_value());
  // A non-empty first field leads to the bind page, an empty one to the code page with recovery,
  // and an all-empty value to no page.
  EXPECT_EQ(PageForOtpRequired({"KEY", "mid", "", "a"}), LoginPage::OtpBindPage);
  EXPECT_EQ(PageForOtpRequired({"", "mid", "", "a"}), LoginPage::OtpCodeRecoverablePage);
  // Only exactly six ASCII digits pass. Digits from another script are refused.
  for (const char* good : {"000000", "123456"}) EXPECT_TRUE(IsSixDigitCode(good)) << good;
  for (const char* bad : {"", "12345", "1234567", "12345a", " 12345", "١٢٣٤٥٦"})
    EXPECT_FALSE(IsSixDigitCode(bad)) << bad;
}

TEST(ResendLock, HoldsSixtySecondsOfTheInjectedClock) {
  testing::ManualClock clock;
  platform::Platform p;
  p.clock = &clock;
  // The manual clock replaces the platform clock only while scope lives.
  testing::ScopedPlatform scope(p);
  ResendLock lock;
  EXPECT_EQ(lock.SecondsLeft(), 0);
  ASSERT_TRUE(lock.TryStart());
  EXPECT_EQ(lock.SecondsLeft(), 60);
  EXPECT_FALSE(lock.TryStart());
  // SecondsLeft rounds up: after 59.5 s it reports 1, and at 60 s it reports 0 and TryStart
  // succeeds again.
  clock.Advance(59500ms);
  EXPECT_EQ(lock.SecondsLeft(), 1);
  EXPECT_FALSE(lock.TryStart());
  clock.Advance(500ms);
  EXPECT_EQ(lock.SecondsLeft(), 0);
  EXPECT_TRUE(lock.TryStart());
  lock.Release();  // a failed send frees it at once
  EXPECT_FALSE(lock.Locked());
}

TEST(PhoneVerification, UrlsNumbersAndDecisions) {
  // The final "auth" becomes "verification/send". The status address drops that path's last three
  // segments and adds "smsStatus".
  EXPECT_EQ(SmsSendUrl("https://o.example/api/mobile/v2/auth"),
            "https://o.example/api/mobile/v2/verification/send");
  EXPECT_EQ(SmsStatusUrl("https://o.example/api/mobile/v2/verification/send"),
            "https://o.example/api/mobile/smsStatus");
  // Numbers longer than 15 characters show only their last 15. Shorter text shows unchanged,
  // whether masked or not.
  EXPECT_EQ(PhoneNumberShown("86123456789012345678"), "456789012345678");
  EXPECT_EQ(PhoneNumberShown(""), "Invalid Number");
  EXPECT_EQ(PhoneNumberShown("138****0000"), "138****0000");
  EXPECT_FALSE(IsUsableVerificationCode("Verification Code"));
  EXPECT_FALSE(IsUsableVerificationCode(""));
  EXPECT_TRUE(IsUsableVerificationCode("135790"));
  struct Case {
    uint64_t wparam;
    int64_t lparam;
    bool forgets;
  } cases[] = {{401, 0, true},    {403, 1108, true}, {403, 1112, true},
               {403, 1025, true}, {400, 401, true},  {403, 1111, false},
               {429, 429, false}, {12029, 0, false}, {403, 4011, false}};
  // The second value matters: 403 forgets the token with 1108, 1112 or 1025, but not with 1111 or
  // 4011.
  for (const Case& c : cases) {
    EXPECT_EQ(SmsVerifyFailureForgetsToken(c.wparam, c.lparam), c.forgets)
        << c.wparam << "/" << c.lparam;
  }
}

TEST(ChangePassword, SettingsPageFieldChecks) {
  struct Case {
    std::string old_password, new_password, confirmation;
    int text;
  } cases[] = {
      {"", "New#2025x", "New#2025x", 579},
      {"Old#2024", "", "New#2025x", 580},
      {"Old#2024", "New#2025x", "", 581},
      {"Old#2024", std::string(65, 'a'), std::string(65, 'a'), 582},
      {"Old#2024", std::string(64, 'a'), std::string(64, 'a'), 0},
      {"Old#2024", "New#2025x", "new#2025x", 583},  // letter case counts
      {"Old#2024", "New#2025x", "New#2025x", 0},
  };
  // Each case fails one check, and each check has its own text number, with 0 for none. Sixty-four
  // characters pass and 65 fail.
  for (const Case& c : cases) {
    EXPECT_EQ(CheckSettingsPasswordFields(c.old_password, c.new_password, c.confirmation), c.text)
        << c.new_password << "/" << c.confirmation;
  }
}

}  // namespace
}  // namespace veltrano
