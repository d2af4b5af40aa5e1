/*
 * Builds the exception's message from the function name and the detail, keeps the result code,
 * line and file for logging, and writes all of them as one error line.
 */
#include "ui/skin/CNrdException.h"

#include "foundation/Logging.h"

namespace veltrano::ui {

CNrdException::CNrdException(uint32_t hresult, int line, std::string file, std::string function,
                             const std::string& detail)
    : std::runtime_error(function + ": " + (detail.empty() ? std::string("failed") : detail)),
      hresult_(hresult),
      line_(line),
      file_(std::move(file)),
      function_(std::move(function)) {}

void LogToolkitError(const CNrdException& error, const char* where) {
  // The result code is printed as eight hex digits, e.g. "hr=0x80070716" for
  // kErrorResourceNotFound.
  WriteLogF(kLogError, "%s: %s, hr=0x%08x, %s:%d",
            {where, error.what(), error.hresult(), error.file(), error.line()});
}

}  // namespace veltrano::ui
