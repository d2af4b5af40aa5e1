// Resolving a customer ID to its orchestrator through the primary and backup discovery servers.
#pragma once

#include <cstdint>
#include <string>

#include "session/EngineContext.h"
#include "session/ResultCodes.h"

namespace veltrano {

constexpr uint32_t kWmValidateFailed = 1024 + 4;  // WM_USER+4: the validation worker's failure

// Process-wide: set when the customer-ID page is confirmed or revisited, cleared after a
// successful sign-in; forces discovery even with a stored "AuthUrl".
void SetRediscoveryFlag(bool value);
bool RediscoveryFlag();

// Fills ctx.authUrl (and ctx.customerId) for ctx.customerIdText, reporting failures to the
// notify window with `failure_message`. Returns true when ctx.authUrl is usable.
bool DiscoverOrchestrator(EngineContext& ctx, uint32_t failure_message);

// The discovery answer -> AuthUrl; stores "AuthUrl", "CustomerIdStr", "CustomerId" and, when the
// customer changed, clears "AuthToken", "Password" and "Username". An answer without a usable
// "orchDomain" (IsOrchestratorDomain) or a positive customer number (the answer's, else the
// customer text when that is digits) gives an empty AuthUrl and changes nothing.
std::string ParseOrchInfo(const std::string& answer, EngineContext& ctx, uint32_t* save_error);

}  // namespace veltrano
