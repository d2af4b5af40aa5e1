// The lowest TLS version the HTTP client accepts. Windows keeps that choice for the whole system
// ("SecureProtocols"); Linux has no such switch, so the client keeps its own in the setting
// "TlsMinimumVersion": "1.2" (default) or "1.3". Nothing below TLS 1.2 is offered whatever the
// setting says: the system's TLS library refuses it anyway, and the client never asks for less.
#pragma once

#include <string>

namespace veltrano {

inline constexpr char kTlsMinimumSetting[] = "TlsMinimumVersion";

// 12 or 13: the setting read now (anything else counts as 12).
int ClientTlsMinimumVersion();

// The bounds the TLS library puts on a new client context on this system (its configuration
// included), as 10 (TLS 1.0) ... 13 (TLS 1.3); 0 for "no bound".
void LibraryTlsBounds(int& minimum, int& maximum);

// Whether the client may use TLS 1.2 now: its own minimum allows it and the library does.
// `detail` (optional) says why not.
bool ClientAllowsTls12(std::string* detail = nullptr);

}  // namespace veltrano
