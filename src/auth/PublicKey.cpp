/*
 * Requests the orchestrator's public key by POSTing an empty body, with the customer ID and device
 * serial, to a path on the orchestrator origin. Only a 200 answer without a transport error is
 * passed to ApplyPublicKeyAnswer. FetchPublicKey takes its base URL from the context, falling back
 * to the "AuthUrl" setting. On failure it fills the context's message and resultCode and notifies
 * kWmPublicKeyFailed. FetchPublicKeySilently reports nothing and returns only whether the request
 * succeeded.
 */
#include "auth/PublicKey.h"

#include "foundation/CredentialCipher.h"
#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "session/OrchestratorUrls.h"
#include "session/ResponseErrors.h"

namespace veltrano {

namespace {

std::string KeyUrl(const std::string& base, const std::string& path) {
  std::string origin = OrchestratorOrigin(base);
  if (origin.empty() || origin.back() != '/') origin += "/";
  return origin + path;
}

struct KeyAnswer {
  uint32_t error = 0;
  uint32_t status = 0;
  std::string text;
};

KeyAnswer RequestKey(const std::string& url, const std::string& customer_id) {
  KeyAnswer a;
  std::string bytes;
  CHttpClient client;
  a.error = client.PostRequest(url, "", bytes, a.status, customer_id, GetDeviceSerial(), true);
  a.text = ResponseText(bytes);
  if (a.error == 0 && a.status == 200) ApplyPublicKeyAnswer(a.text);
  return a;
}

}  // namespace

bool FetchPublicKey(const std::string& path, EngineContext& ctx) {
  std::string base = ctx.authUrl;
  if (base.empty()) {
    WriteLog("Warning! get public key with url in registry", kLogWarn);
    base = GetSettingString("AuthUrl");
  }
  std::string url = KeyUrl(base, path);
  WriteLogF(kLogInfo, "Begin to get public key: url: %s", {url});
  KeyAnswer a = RequestKey(url, ctx.customerId);
  if (a.error == 0 && a.status == 200) return true;

  WriteLogId(kLogError, 1117);
  WriteLog(a.text, kLogError);
  // Failures fall into three branches: a body mentioning "message" is read as an orchestrator
  // error, then a transport error, then a bare HTTP status.
  if (a.text.find("message") != std::string::npos) {
    int code = GetJsonInt(a.text, "code", 0);
    // When the JSON code is 0 or no translated text comes back, the generic "2009" message is used
    // instead.
    std::string shown = code != 0 ? ResponseErrorText(a.text) : std::string();
    if (!shown.empty()) {
      ctx.message = shown;
      ctx.resultCode = static_cast<uint32_t>(code);
      // The text is sent rather than posted. wParam carries the HTTP status, while resultCode
      // holds the orchestrator's code.
      ctx.Send(kWmPublicKeyFailed, a.status, 0, shown);
    } else {
      ctx.message = FormatText("2009 Unknown error code(%d)", {a.status});
      ctx.resultCode = a.status;
      // Posted without text; the window sees only the status.
      ctx.Post(kWmPublicKeyFailed, a.status);
    }
  } else if (a.error != 0) {
    ctx.message = NetworkErrorText(a.error);
    ctx.resultCode = a.error;
    ctx.Post(kWmPublicKeyFailed, a.error);
  } else {
    ctx.message = FormatText("Authentication failed with code=%d", {a.status});
    ctx.resultCode = a.status;
    // The window gets numbered text 410 when it loads, while the context keeps the English
    // message.
    std::string text = FormatText(
        LoadNumberedText(410).value_or("Authentication failed with code=%d"), {a.status});
    ctx.Send(kWmPublicKeyFailed, a.status, 0, text);
  }
  return false;
}

bool FetchPublicKeySilently(const std::string& path, const std::string& base_url) {
  std::string base = base_url.empty() ? GetSettingString("AuthUrl") : base_url;
  KeyAnswer a = RequestKey(KeyUrl(base, path), GetSettingString("CustomerId"));
  return a.error == 0 && a.status == 200;
}

}  // namespace veltrano
