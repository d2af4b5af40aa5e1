// veltrano-cli device
#include <iostream>

#include "cli/CliCommon.h"

namespace veltrano::cli {

int RunDevice(Args args) {
  std::cerr << "veltrano-cli: device is not available yet\n";
  return kExitFailure;
}

}  // namespace veltrano::cli
