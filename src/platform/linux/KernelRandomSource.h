// The kernel's cryptographic random source (getrandom).
#pragma once

#include "platform/RandomSource.h"

namespace veltrano::platform {

class KernelRandomSource : public RandomSource {
 public:
  bool Fill(uint8_t* buffer, size_t length) override;
};

}  // namespace veltrano::platform
