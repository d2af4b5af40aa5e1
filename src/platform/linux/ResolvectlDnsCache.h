// Flushes systemd-resolved's cache with "resolvectl flush-caches" when the tool is installed.
#pragma once

#include <chrono>
#include <string>

#include "platform/DnsResolverCache.h"

namespace veltrano::platform {

class ResolvectlDnsCache : public DnsResolverCache {
 public:
  // `search_path`: folders to look for "resolvectl" in, separated by ':' (relative entries are
  // ignored); empty = $PATH, or "/usr/bin:/bin" when that is unset.
  explicit ResolvectlDnsCache(std::string search_path = {},
                              std::chrono::milliseconds limit = std::chrono::seconds(5));

  Outcome Flush(std::string& detail) override;

  // The tool's path, empty when not installed.
  std::string FindTool() const;

 private:
  std::string search_path_;
  std::chrono::milliseconds limit_;
};

}  // namespace veltrano::platform
