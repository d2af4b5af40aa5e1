// The published privacy-policy version and documents, next to the discovery service.
#pragma once

#include <string>

namespace veltrano {

// Fetches "sdwan_privacy_version" from the primary, then the backup discovery server; empty when
// both fail. Also kept as the process-wide current version.
std::string FetchPrivacyVersion();
std::string CurrentPrivacyVersion();

// "20230515" -> "Updated on May 15, 2023" (or the Chinese form); empty for other texts.
std::string FormatPrivacyDate(const std::string& version);

// Whether the fetched version is newer than the accepted one, compared as text by UTF-16 code
// unit (not as a version number).
bool PrivacyVersionIsNewer(const std::string& fetched, const std::string& accepted);

// The addresses of the privacy policy and the user agreement, on the primary discovery server's
// origin; "?lang=zh" asks for the Chinese documents when the UI language is Chinese.
std::string PrivacyPolicyUrl();
std::string UserAgreementUrl();

}  // namespace veltrano
