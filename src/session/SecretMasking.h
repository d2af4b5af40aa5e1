// Log copies of orchestrator answers with their secrets written as "***".
//
// Request bodies are composed a second time with "***" in place of each secret (see
// SignInRequests.h); answers come from the server, so their copy is made by reading the text
// as JSON: string tokens are scanned with their escapes, so a value holding `\"` or `","` can
// never end early and leave the rest of the secret in the copy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrano {

inline constexpr char kMaskedSecret[] = "***";

// Member names whose values are secrets wherever they appear (compared without case):
// passwords, session and middle tokens, one-time-password keys and recovery codes, typed and
// authorization codes, the dial password and the IPsec pre-shared key.
bool IsSecretJsonKey(std::string_view key);

// The text with the value of every secret member, at any depth, replaced by "***" (as a JSON
// string). Text after an unterminated secret value is dropped. Every occurrence of
// `known_secrets` (values the caller has already extracted, e.g. with the plain-text extractors)
// is replaced as well, before and after the JSON reading, so a value those extractors find
// where a JSON reader would not, or read further than a JSON reader would, is not logged
// either. The log itself also masks the secrets registered with AddLogSecret.
std::string MaskJsonSecrets(const std::string& json,
                            const std::vector<std::string>& known_secrets = {});

}  // namespace veltrano
