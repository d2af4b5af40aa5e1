// Opening a web page in the user's browser (the system's default handler for the URL).
#pragma once

#include <string>

namespace veltrano::platform {

class Browser {
 public:
  virtual ~Browser() = default;
  // Hands the URL to the browser. False when it could not be handed over; `error` then says why.
  // Returns without waiting for the user.
  virtual bool OpenUrl(const std::string& url, std::string* error = nullptr) = 0;
};

}  // namespace veltrano::platform
