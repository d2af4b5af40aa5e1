#include "auth/Discovery.h"

#include <atomic>

#include "foundation/DeviceIdentity.h"
#include "foundation/FormatText.h"
#include "foundation/HttpClient.h"
#include "foundation/JsonText.h"
#include "foundation/Logging.h"
#include "foundation/SettingsBatch.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextUtils.h"
#include "session/HostRoutes.h"
#include "session/OrchestratorUrls.h"
#include "session/ResponseErrors.h"

namespace veltrano {

namespace {

std::atomic<bool> g_rediscover{false};

struct Exchange {
  uint32_t error = 0;
  uint32_t status = 0;
  std::string answer;
  bool ok() const { return error == 0 && status == 200; }
};

Exchange QueryDiscoveryServer(const std::string& base, const std::string& body, const std::string& customer_text,
               const std::string& serial) {
  Exchange e;
  CHttpClient client;
  e.error = client.PostRequest(JoinUrlPath(base, kOrchInfoPath), body, e.answer, e.status,
                               customer_text, serial, false);
  return e;
}

void ReportFailure(EngineContext& ctx, uint32_t failure_message, const Exchange& e) {
  if (e.answer.size() > 6 && e.answer.find("message") != std::string::npos) {
    std::string text = ResponseText(e.answer);
    int code = GetJsonInt(text, "code", 0);
    std::string shown = code != 0 ? ResponseErrorText(text) : std::string();
    if (!shown.empty()) {
      ctx.resultCode = static_cast<uint32_t>(code);
      ctx.message = shown;
      ctx.Send(failure_message, e.status, 0, shown);
    } else {
      ctx.message = FormatText("2009 Unknown error code(%u)", {e.status});
      ctx.resultCode = e.status;
      ctx.Post(failure_message, e.status, 0);
    }
  } else if (e.error != 0) {
    ctx.resultCode = e.error;
    ctx.message = NetworkErrorText(e.error);
    ctx.Post(failure_message, e.error, 0);
  } else {
    ctx.message = FormatText("Authentication failed with code=%d", {e.status});
    ctx.resultCode = e.status;
    ctx.Post(failure_message, e.status, 0);
  }
}

// The last steps of discovery for an address that did not come from the discovery servers.
bool UseKnownAuthUrl(EngineContext& ctx, uint32_t failure_message) {
  if (ctx.authUrl.empty() || ctx.authUrl == "0") {
    ctx.message = "2014 Unable to parse the authorization result";
    ctx.resultCode = kResultAuthResultUnparsable;
    ctx.Post(failure_message, kResultAuthResultUnparsable, 0);
    return false;
  }
  AddServerHostRoutes(ctx.authUrl);
  return true;
}

}  // namespace

void SetRediscoveryFlag(bool value) { g_rediscover = value; }

bool RediscoveryFlag() { return g_rediscover; }

std::string ParseOrchInfo(const std::string& answer, EngineContext& ctx, uint32_t* save_error) {
  if (save_error) *save_error = 0;
  if (answer.empty()) return {};
  std::string text = ResponseText(answer);
  WriteLogId(kLogInfo, 253, {text});
  const int answered = GetJsonInt(text, "customerId", 0);
  // A number beyond 32 bits would be stored clamped, as a different customer.
  std::string customer_id =
      answered == GetJsonInt64(text, "customerId") ? FormatText("%d", {answered}) : "0";
  if (customer_id == "0" && IsNumericCustomerId(ctx.customerIdText))
    customer_id = ctx.customerIdText;
  // A broken or hostile answer (garbage, no domain) must not replace the stored orchestrator
  // or clear the user's account: nothing is stored or cleared unless the answer names an
  // orchestrator and a customer number.
  const std::string domain = GetJsonString(text, "orchDomain");
  if (!IsOrchestratorDomain(domain) || !IsNumericCustomerId(customer_id) || customer_id[0] == '0') {
    WriteLogF(kLogError,
              "The discovery answer names no usable orchestrator (%.200s, customer %.40s)",
              {domain, customer_id});
    return {};
  }
  ctx.customerId = customer_id;
  // The orchestrator, the customer and the account are stored together: a crash in between
  // must not leave one customer's token with another customer's orchestrator.
  SettingsBatch batch;
  std::string auth_url = ComposeAuthUrl(domain, nullptr, &batch);
  std::string stored_customer = GetSettingString("CustomerId");
  batch.SetBinaryString("CustomerIdStr", ctx.customerIdText);
  batch.SetString("CustomerId", customer_id);
  if (customer_id != stored_customer) {
    batch.SetString("AuthToken", "");
    batch.SetString("Password", "");
    batch.SetString("Username", "");
  }
  batch.Commit(save_error);
  return auth_url;
}

bool DiscoverOrchestrator(EngineContext& ctx, uint32_t failure_message) {
  std::string debug_url = GetSettingPlainString("DebugOrchUrl");
  WriteDebugLog("DebugUrl:" + debug_url);
  if (!debug_url.empty()) {
    ctx.authUrl = debug_url;
    ctx.customerId = ctx.customerIdText;
    SetSettingString("AuthUrl", debug_url);
  }
  const std::string primary = DiscoveryPrimaryUrl();
  const std::string backup = DiscoveryBackupUrl();
  AddServerHostRoutes(primary);
  AddServerHostRoutes(backup);
  // The override, or an orchestrator already known: no discovery, but the address is checked and
  // routed around the tunnel all the same.
  if (!debug_url.empty() || (!ctx.authUrl.empty() && !ctx.customerId.empty() && !RediscoveryFlag()))
    return UseKnownAuthUrl(ctx, failure_message);

  std::string serial = GetDeviceSerial();
  std::string body = "customerId=" + FormEncode(ctx.customerIdText) + "&sn=" + FormEncode(serial) +
                     "&model=windows";
  WriteLogId(kLogInfo, 241, {JoinUrlPath(primary, kOrchInfoPath), body});
  Exchange e = QueryDiscoveryServer(primary, body, ctx.customerIdText, serial);
  if (!e.ok()) {
    WriteLogId(kLogError, 243, {e.error, e.status, ResponseText(e.answer)});
    WriteLogIdPlain(244, kLogInfo);
    e = QueryDiscoveryServer(backup, body, ctx.customerIdText, serial);
  }
  if (!e.ok()) {
    // A failed answer is never parsed into "AuthUrl": nothing stored is changed. For the
    // customer signed in last, the stored orchestrator is used while discovery is unreachable.
    if (GetSettingBinaryString("CustomerIdStr") == ctx.customerIdText) {
      ctx.authUrl = GetSettingString("AuthUrl");
      if (std::string stored = GetSettingString("CustomerId"); !stored.empty())
        ctx.customerId = stored;
      if (ctx.authUrl.empty() || ctx.authUrl == "0") {
        ctx.message = "2014 Unable to parse the authorization result";
        ctx.resultCode = kResultAuthResultUnparsable;
        ctx.Post(failure_message, kResultAuthResultUnparsable, 0);
        return false;
      }
      AddServerHostRoutes(ctx.authUrl);
      return true;
    }
    WriteLogId(kLogError, 243, {e.error, e.status, ResponseText(e.answer)});
    ReportFailure(ctx, failure_message, e);
    return false;
  }
  WriteLogIdPlain(242, kLogInfo);
  uint32_t save_error = 0;
  ctx.authUrl = ParseOrchInfo(e.answer, ctx, &save_error);
  if (save_error != 0) {
    ctx.resultCode = kResultConfigNotSaved;
    ctx.message = "Failed to save registry";
    ctx.Post(failure_message, kResultConfigNotSaved, save_error);
    return false;
  }
  std::string domain = GetJsonString(ResponseText(e.answer), "orchDomain");
  if (domain.empty() || ctx.authUrl.empty() || ctx.authUrl == "0") {
    ctx.message = "2014 Unable to parse the authorization result";
    ctx.resultCode = kResultAuthResultUnparsable;
    ctx.Post(failure_message, kResultAuthResultUnparsable, 0);
    return false;
  }
  AddServerHostRoutes(ctx.authUrl);
  return true;
}

}  // namespace veltrano
