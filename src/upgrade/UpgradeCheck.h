// Asking the orchestrator whether a newer client exists.
#pragma once

#include <cstdint>
#include <string>

#include "platform/MessageSink.h"

namespace veltrano {

constexpr uint32_t kWmUpgradeInfo = 1024 + 9;    // WM_USER+9: result of a check
constexpr uint32_t kWmUpgradeFailed = 1024 + 2;  // WM_USER+2: failure, for the sign-in window

// Bounds of the server's "checkingPeriod" (minutes): at least every day, never more often than
// every half hour.
inline constexpr int kMinCheckingPeriodMinutes = 30;
inline constexpr int kMaxCheckingPeriodMinutes = 24 * 60;

struct UpgradeCheckRequest {
  std::string authUrl;
  std::string currentVersion;
  std::string customerId;
  MessageSink* reportWindow = nullptr;
  bool reportErrors = false;
  bool fromMainWindow = false;
};

struct UpgradeInfo {
  std::string currentVersion;
  std::string newVersion;
  std::string releaseNote;
  int checkingPeriod = 600;  // minutes
  std::string url;
  std::string checksum;
  bool force = false;
  bool newer = false;
  bool ignore = false;
  bool fromMainWindow = false;
};

struct UpgradeCheckResult {
  bool ok = false;            // an answer without error arrived
  bool hasInstaller = false;  // the answer named an installer
  bool takesOver = false;     // the report window answered the info with "upgrade now"
  UpgradeInfo info;
};

// The check's URL: the orchestrator's origin (the address cut before the first "/api" of its
// path, as for every other request) + "/s/mobile/v1/upgrade"; empty when the address has no
// "/api" in its path.
std::string UpgradeCheckUrl(const std::string& auth_url);

// Runs the check on the caller's thread. A report window that answers the info message (sent with
// lParam = address of the info, valid during the call) with a non-zero value takes over.
UpgradeCheckResult RunUpgradeCheck(const UpgradeCheckRequest& request);

}  // namespace veltrano
