// Fetching the orchestrator's public key for credential encryption.
#pragma once

#include <cstdint>
#include <string>

#include "session/EngineContext.h"

namespace veltrano {

inline constexpr char kPublicKeyPath[] = "s/mobile/pubkey/obtain";
constexpr uint32_t kWmPublicKeyFailed = 1024 + 2;  // WM_USER+2

// Fetches the key for the context's orchestrator and keeps it process-wide; failures are
// reported to the context's notify window.
bool FetchPublicKey(const std::string& path, EngineContext& ctx);

// The same request for pages that report nothing: base from the argument, else "AuthUrl".
bool FetchPublicKeySilently(const std::string& path, const std::string& base_url);

}  // namespace veltrano
