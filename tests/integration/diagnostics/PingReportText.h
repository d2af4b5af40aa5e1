// The network report with its measured round-trip times blanked, so a test can compare it whole.
#pragma once

#include <regex>
#include <string>

namespace veltrano {

inline std::string WithoutTimes(const std::string& report) {
  return std::regex_replace(report, std::regex("time=[0-9]+ ms"), "time=N ms");
}

}  // namespace veltrano
