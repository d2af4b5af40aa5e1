// Changing the password of the signed-in account, from the login window's change-password page
// or from the settings page; both send the same request.
#pragma once

#include <cstdint>
#include <string>

#include "platform/MessageSink.h"

namespace veltrano {

// To the change-password page. wParam: 0, orchestrator code (406 carries its "i18nKey" as
// text), HTTP status, transport error, or kResultTokenMissing (24558) without a stored token.
inline constexpr uint32_t kWmChangePassResult = kWmUser + 33;  // 1057
// To the main window from the settings page's change. wParam: 0; 1 password changed elsewhere,
// 2 signed out by the orchestrator, 3 token no longer valid, 4 directory configuration changed
// (a 401 by its "invalidReasonCode"); else the HTTP status or transport error. Text: the
// orchestrator's text when there is one (sent).
inline constexpr uint32_t kWmSettingsPassResult = kWmUser + 7;  // 1031
// Without a stored token the settings-page change posts kWmConnectResult (1027) with this code.
inline constexpr uint32_t kChangePassNoToken = 112;

inline constexpr char kChangePasswordPath[] = "/api/mobile/v2/resetpassword";

struct ChangePasswordRequest {
  MessageSink* window = nullptr;
  std::string oldPassword;  // control characters already removed
  std::string newPassword;
};

// Reads "AuthUrl", "CustomerId", "AuthToken"; encrypted body when the public key serves, else
// the escaped plain one. Each returns the code it reported.
uint32_t ChangePasswordFromPage(const ChangePasswordRequest& request);
uint32_t ChangePasswordFromSettings(const ChangePasswordRequest& request);

// The settings page's own checks before it starts the change: 0 when fine, else the numbered
// text to show: 579 old empty, 580 new empty, 581 confirmation empty, 582 new longer than 64
// characters, 583 new and confirmation differ.
int CheckSettingsPasswordFields(const std::string& old_password, const std::string& new_password,
                                const std::string& confirmation);

}  // namespace veltrano
