// A cryptographic random source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltrano::platform {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills the buffer; false when the source fails (the buffer is then unspecified).
  virtual bool Fill(uint8_t* buffer, size_t length) = 0;
};

}  // namespace veltrano::platform
