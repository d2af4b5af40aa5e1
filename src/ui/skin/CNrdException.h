// The toolkit's one exception: a picture or canvas that could not be had. It is caught where a
// window is built or painted, never let out of a Qt event handler.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace veltrano::ui {

class CNrdException : public std::runtime_error {
 public:
  CNrdException(uint32_t hresult, int line, std::string file, std::string function,
                const std::string& detail = {});

  uint32_t hresult() const { return hresult_; }
  int line() const { return line_; }
  const std::string& file() const { return file_; }
  const std::string& function() const { return function_; }

 private:
  uint32_t hresult_;
  int line_;
  std::string file_;
  std::string function_;
};

constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kEOutOfMemory = 0x8007000E;
// A Win32-style error number wrapped as a result (0x8007xxxx), as the resource loader reports it.
constexpr uint32_t HresultFromError(uint32_t error) {
  return error == 0 ? 0 : (0x80070000u | (error & 0xFFFFu));
}
constexpr uint32_t kErrorResourceNotFound = 1814;  // ERROR_RESOURCE_NAME_NOT_FOUND

// Logs the exception (with where it came from) as an error.
void LogToolkitError(const CNrdException& error, const char* where);

}  // namespace veltrano::ui
