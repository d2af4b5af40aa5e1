// Stand-in for the helper service's route object: records every call with its arguments and
// answers from its configuration, so the product runs (and tests look) without the service.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/RouteHelper.h"
#include "platform/standin/CallRing.h"

namespace veltrano::platform {

class StandinRouteHelper : public RouteHelper {
 public:
  struct Call {
    std::string method;
    std::string addresses;  // or the white set for ApplyRoutes
    std::string adapter;
    std::string extra;  // black set, mode, kind
  };

  HResult ApplyRoutes(const std::string& adapter, const std::string& white_set,
                      const std::string& black_set, int32_t route_mode) override;
  HResult DeleteHostRoutes(const std::string& addresses, int32_t reserved) override;
  HResult AddHostRoutes(const std::string& addresses, const std::string& adapter,
                        int32_t& interface_index) override;
  HResult GetInterfaceIndex(int32_t kind, const std::string& adapter, int32_t& index) override;
  HResult RemoveRoutes(const std::string& addresses, const std::string& adapter) override;

  std::vector<Call> Calls() const;
  void ClearCalls();
  // What the next calls answer.
  void SetResult(HResult result);
  void SetInterfaceIndex(int32_t index);

 private:
  HResult Record(Call call);

  mutable std::mutex mutex_;
  CallRing<Call> calls_;
  HResult result_ = 0;
  int32_t interface_index_ = 7;
};

}  // namespace veltrano::platform
