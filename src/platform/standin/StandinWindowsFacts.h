// Windows version and edition facts for a Linux host: configured values, by default those of
// a Windows 10 Professional workstation. The demo and tests choose others.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/WindowsFacts.h"

namespace veltrano::platform {

struct StandinWindowsConfig {
  uint32_t major = 10;
  uint32_t minor = 0;
  uint32_t build = 19045;
  bool workstation = true;
  uint32_t product_type = 48;      // Professional
  bool fail_version = false;       // the version call fails
  bool fail_product_type = false;  // the product-type call fails
};

class StandinWindowsFacts : public WindowsFacts {
 public:
  static constexpr const char* kEnvironmentVariable = "VELTRANO_STANDIN_OS";

  explicit StandinWindowsFacts(StandinWindowsConfig config = {});

  // From VELTRANO_STANDIN_OS ("major.minor.build[:server][:product=N]"); an unset variable
  // gives the defaults, an invalid one too, with a note on standard error (the log is not
  // up yet when the platform is created).
  static StandinWindowsFacts FromEnvironment();
  // nullopt when `text` is not of that form.
  static std::optional<StandinWindowsConfig> Parse(const std::string& text);

  std::optional<OsVersionInfo> Version() override;
  std::optional<uint32_t> ProductType(const OsVersionInfo& version) override;

  const StandinWindowsConfig& config() const { return config_; }

 private:
  StandinWindowsConfig config_;
};

}  // namespace veltrano::platform
