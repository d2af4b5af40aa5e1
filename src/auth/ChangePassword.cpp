/*
 * Sends the change-password request shared by the login window's page and the settings page, then
 * reports the outcome to each with its own message and codes. SendChange builds the body and
 * returns the transport error, HTTP status and response text. The body is encrypted with the
 * orchestrator's public key when that key can be fetched, and otherwise carries the plain escaped
 * passwords. The two entry points differ only in how they turn that answer into a reported code.
 */
#include "auth/ChangePassword.h"

#include "auth/OrchestratorUrls.h"
#include "auth/PublicKey.h"
#include "auth/ResponseErrors.h"
#include "auth/SecretMasking.h"
#include "engine/EngineMessages.h"
#include "engine/ResultCodes.h"
#include "foundation/CredentialCipher.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextEncoding.h"

namespace veltrano {

namespace {

// Counted in UTF-16 code units, so a character outside the Basic Multilingual Plane counts as two.
constexpr size_t kMaxPasswordLength = 64;

struct ChangeAnswer {
  bool sent = false;  // false: no token, nothing sent
  uint32_t error = 0;
  uint32_t status = 0;
  std::string text;
  // Success needs a sent request, no transport error and exactly status 200.
  bool ok() const { return sent && error == 0 && status == 200; }
};

ChangeAnswer SendChange(const ChangePasswordRequest& request) {
  ChangeAnswer a;
  const std::string auth_url = GetSettingString("AuthUrl");
  const std::string customer_id = GetSettingString("CustomerId");
  // Escaped before encryption as well, so the encrypted and plain bodies carry the same text.
  const std::string old_password = EscapeJsonString(request.oldPassword);
  const std::string new_password = EscapeJsonString(request.newPassword);
  const std::string url = JoinUrlPath(OrchestratorOrigin(auth_url), kChangePasswordPath);
  const std::string token = GetSettingString("AuthToken");
  // Without a stored token nothing is sent and `sent` stays false; each caller reports that case
  // with its own code.
  if (token.empty()) return a;
  a.sent = true;
  const std::string serial = GetDeviceSerial();
  std::string encrypted_old;
  std::string encrypted_new;
  if (FetchPublicKeySilently(kPublicKeyPath, auth_url)) {
    encrypted_old = EncryptCredential(old_password);
    encrypted_new = EncryptCredential(new_password);
  }
  // Both ciphertexts must be non-empty; if either encryption yields nothing, the plain body is
  // sent instead.
  const std::string body =
      !encrypted_old.empty() && !encrypted_new.empty()
          ? FormatText(
                "{\"oldEncryptPassword\":\"%s\",\"newEncryptPassword\":\"%s\",\"rsaType\":%d}",
                {encrypted_old, encrypted_new, CurrentRsaType()})
          : FormatText("{\"oldPassword\":\"%s\",\"newPassword\":\"%s\"}",
                       {old_password, new_password});
  CHttpClient client;
  std::string bytes;
  a.error = client.PostRequest(url, body, bytes, a.status, customer_id, serial, true,
                               "X-FH-AUTH-HEADER:" + token, "type:windows");
  a.text = ResponseText(bytes);
  // Secret JSON values in the answer are masked before it is logged.
  if (!a.ok()) WriteLogId(kLogError, 284, {a.error, MaskJsonSecrets(a.text), a.status});
  return a;
}

}  // namespace

uint32_t ChangePasswordFromPage(const ChangePasswordRequest& request) {
  MessageSink* window = request.window;
  auto post = [&](uint32_t code) {
    if (window) window->Post(kWmChangePassResult, code, 0);
    return code;
  };
  ChangeAnswer a = SendChange(request);
  if (!a.sent) return post(kResultTokenMissing);
  if (a.ok()) return post(0);
  // An orchestrator answer is recognised by an 'i18nKey' member. Its 'code' (0 when missing) is
  // returned and sent with text, while other failures post the transport error, or the HTTP status
  // when there is none.
  if (a.text.size() > 6 && a.text.find("i18nKey") != std::string::npos) {
    const int code = GetJsonInt(a.text, "code", 0);
    // For 406 the window gets the i18nKey value itself as text; for other codes, the
    // orchestrator's error text.
    std::string text = code == 406 ? GetJsonString(a.text, "i18nKey") : ResponseErrorText(a.text);
    if (window) window->Send(kWmChangePassResult, static_cast<uint32_t>(code), 0, text);
    return static_cast<uint32_t>(code);
  }
  return post(a.error != 0 ? a.error : a.status);
}

uint32_t ChangePasswordFromSettings(const ChangePasswordRequest& request) {
  MessageSink* window = request.window;
  ChangeAnswer a = SendChange(request);
  if (!a.sent) {
    if (window) window->Post(kWmConnectResult, kChangePassNoToken, 0);
    return kChangePassNoToken;
  }
  auto report = [&](uint32_t code, const std::string& text) {
    if (!window) return code;
    if (text.empty()) {
      window->Post(kWmSettingsPassResult, code, 0);
    } else {
      window->Send(kWmSettingsPassResult, code, 0, text);
    }
    return code;
  };
  if (a.ok()) return report(0, {});
  if (a.text.size() > 6 && a.text.find("message") != std::string::npos) {
    const std::string text = ResponseErrorText(a.text);
    uint32_t result = a.status;
    // Only a 401 is mapped by its invalidReasonCode: code 401 with reason 5 reports 4, and a
    // missing or unknown reason reports 3. Any other code reports the HTTP status together with
    // the text.
    if (GetJsonInt(a.text, "code", 0) == 401) {
      switch (GetJsonInt(a.text, "invalidReasonCode", -1)) {
        case 1:
          result = 1;  // the password was changed elsewhere
          break;
        case 3:
          result = 2;  // signed out by the orchestrator
          break;
        case 5:
          result = 4;  // directory configuration changed
          break;
        default:
          result = 3;  // the token is no longer valid
      }
    }
    return report(result, text);
  }
  return report(a.error != 0 ? a.error : a.status, {});
}

int CheckSettingsPasswordFields(const std::string& old_password, const std::string& new_password,
                                const std::string& confirmation) {
  // The checks run in this order, so with every field empty the result is 579. Length is checked
  // before equality, so a 70-character new password reports 582 even when the confirmation
  // differs.
  if (old_password.empty()) return 579;
  if (new_password.empty()) return 580;
  if (confirmation.empty()) return 581;
  if (Utf8ToUtf16(new_password).size() > kMaxPasswordLength) return 582;
  if (new_password != confirmation) return 583;
  return 0;
}

}  // namespace veltrano
