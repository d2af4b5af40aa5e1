// The route object of the local helper service: privileged route changes done outside this
// program. Methods return an HRESULT (negative = failure), as the service answers.
#pragma once

#include <cstdint>
#include <string>

namespace veltrano::platform {

using HResult = int32_t;
constexpr HResult kHrAlreadyExists = static_cast<HResult>(0x80071392);

class RouteHelper {
 public:
  virtual ~RouteHelper() = default;
  virtual HResult ApplyRoutes(const std::string& adapter, const std::string& white_set,
                              const std::string& black_set, int32_t route_mode) = 0;
  virtual HResult DeleteHostRoutes(const std::string& addresses, int32_t reserved) = 0;
  virtual HResult AddHostRoutes(const std::string& addresses, const std::string& adapter,
                                int32_t& interface_index) = 0;
  virtual HResult GetInterfaceIndex(int32_t kind, const std::string& adapter, int32_t& index) = 0;
  virtual HResult RemoveRoutes(const std::string& addresses, const std::string& adapter) = 0;
};

}  // namespace veltrano::platform
