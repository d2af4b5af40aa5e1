// A sign-in answer of any shape, on any path of the login result (signed in, second factor,
// phone, approval poll, refusal), with the log-secrets property: no log message written while
// the answer is handled shows a secret the client read from it (session token, middle tokens,
// one-time-password key, recovery code), whatever the extractors made of the text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzWorld.h"
#include "auth/LoginResult.h"
#include "auth/PasswordRules.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "session/EngineContext.h"

using namespace veltrano;

namespace {

// Polls sleep on the platform clock; here time moves without waiting (the platform's edge).
class InstantClock : public platform::Clock {
 public:
  std::chrono::system_clock::time_point Now() override {
    return std::chrono::system_clock::time_point() + elapsed_;
  }
  std::chrono::steady_clock::time_point Steady() override {
    return std::chrono::steady_clock::time_point() + elapsed_;
  }
  void SleepFor(std::chrono::milliseconds duration) override { elapsed_ += duration; }

 private:
  std::chrono::milliseconds elapsed_{1700000000000};
};

InstantClock g_clock;

constexpr uint32_t kStatuses[] = {200, 200, 200, 401, 403, 400, 500, 200};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitWorld();
  platform::Platform p;
  p.clock = &g_clock;
  platform::InstallPlatform(p);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  // As the sign-in requests hand it over: the answer's bytes as text.
  const std::string answer =
      ResponseText(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  const uint32_t status = kStatuses[control & 7];
  const bool external = (control & 8) != 0;
  const LoginPage page = (control & 16) ? LoginPage::OtpCodePage : LoginPage::PasswordPage;

  EngineContext ctx;
  ctx.customerId = "10086";
  ctx.userName = "fuzz-user";
  ctx.signInMethod = (control & 32) ? 1 : 0;
  // Any request the answer leads to (password rules, approval polls) goes to a closed port.
  ctx.authUrl = "http://127.0.0.1:9/api/mobile/v2/auth";
  SetOtpValues({});
  fuzz::TakeLogMessages();

  std::string poll_id;
  bool repeat = false;
  HandleLoginResult(0, status, answer, "FUZZ-SERIAL", external, ctx, poll_id, repeat, page);

  std::vector<std::string> secrets;
  for (const char* key :
       {"X-FH-AUTH-HEADER", "middleToken", "otpMiddleToken", "otpKey", "otpRecoverCode"}) {
    const std::string secret = GetJsonString(answer, key);
    if (secret.size() >= kMinLogSecretLength) secrets.push_back(secret);
  }
  for (const std::string& message : fuzz::TakeLogMessages()) {
    for (const std::string& secret : secrets) {
      fuzz::Require(message.find(secret) == std::string::npos, "no secret of the answer is logged",
                    "secret: " + secret + "\nmessage: " + message);
    }
  }
  return 0;
}
