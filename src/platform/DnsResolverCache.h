// The system's DNS resolver cache, flushed after every connect and disconnect so names resolve
// through the new network path at once.
#pragma once

#include <string>

namespace veltrano::platform {

class DnsResolverCache {
 public:
  enum class Outcome {
    Flushed,
    Failed,       // the flush tool ran and failed, or could not be started
    Unavailable,  // the system has no flush tool
  };
  virtual ~DnsResolverCache() = default;
  // `detail` says what happened (exit status, error) for the log.
  virtual Outcome Flush(std::string& detail) = 0;
};

}  // namespace veltrano::platform
