// libcurl's write callback for tests that talk to the simulator directly: appends what arrives
// to the std::string given as CURLOPT_WRITEDATA (or CURLOPT_HEADERDATA).
#pragma once

#include <cstddef>
#include <string>

namespace veltrano::testing {

inline size_t AppendToString(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace veltrano::testing
