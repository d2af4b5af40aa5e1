// Asking the orchestrator whether a newer client exists.
#pragma once

#include <cstdint>
#include <string>

#include "platform/MessageSink.h"

namespace veltrano {

constexpr uint32_t kWmUpgradeInfo = 1024 + 9;     // WM_USER+9: result of a check
constexpr uint32_t kWmUpgradeFailed = 1024 + 2;   // WM_USER+2: failure, for the sign-in window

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
  bool ok = false;             // an answer without error arrived
  bool hasInstaller = false;   // the answer named an installer
  bool takesOver = false;      // the report window answered the info with "upgrade now"
  UpgradeInfo info;
};

// Runs the check on the caller's thread. A report window that answers the info message (sent with
// lParam = address of the info, valid during the call) with a non-zero value takes over.
UpgradeCheckResult RunUpgradeCheck(const UpgradeCheckRequest& request);

}  // namespace veltrano
