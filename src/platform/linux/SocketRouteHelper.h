// The route object of the helper service, answered by the helper daemon zorvik-helper over its
// socket: one connection per call.
#pragma once

#include <string>
#include <vector>

#include "platform/RouteHelper.h"

namespace veltrano::platform {

class SocketRouteHelper : public RouteHelper {
 public:
  // Empty: HelperSocketPath() at each call.
  explicit SocketRouteHelper(std::string socket_path = {});

  HResult ApplyRoutes(const std::string& adapter, const std::string& white_set,
                      const std::string& black_set, int32_t route_mode) override;
  HResult DeleteHostRoutes(const std::string& addresses, int32_t reserved) override;
  HResult AddHostRoutes(const std::string& addresses, const std::string& adapter,
                        int32_t& interface_index) override;
  HResult GetInterfaceIndex(int32_t kind, const std::string& adapter, int32_t& index) override;
  HResult RemoveRoutes(const std::string& addresses, const std::string& adapter) override;

 private:
  std::string socket_path_;
};

// The decimal out value at `at`, else `fallback`.
int32_t HelperOutputInt(const std::vector<std::string>& outputs, size_t at, int32_t fallback);

}  // namespace veltrano::platform
