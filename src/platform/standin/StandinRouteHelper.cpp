/*
 * Answers every route call from two configured values, one result shared by all methods and one
 * interface index, and appends each call with its arguments to calls_ under mutex_, so tests can
 * set the answers and then read back what was asked.
 */
#include "platform/standin/StandinRouteHelper.h"

namespace veltrano::platform {

// Appending and reading result_ happen under one lock, so each recorded call is paired with the
// answer it actually returned, even while SetResult runs on another thread.
HResult StandinRouteHelper::Record(Call call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  return result_;
}

HResult StandinRouteHelper::ApplyRoutes(const std::string& adapter, const std::string& white_set,
                                        const std::string& black_set, int32_t route_mode) {
  return Record({"ApplyRoutes", white_set, adapter, black_set + "|" + std::to_string(route_mode)});
}

HResult StandinRouteHelper::DeleteHostRoutes(const std::string& addresses, int32_t reserved) {
  return Record({"DeleteHostRoutes", addresses, "", std::to_string(reserved)});
}

HResult StandinRouteHelper::AddHostRoutes(const std::string& addresses, const std::string& adapter,
                                          int32_t& interface_index) {
  {
    std::lock_guard lock(mutex_);
    interface_index = interface_index_;
  }
  return Record({"AddHostRoutes", addresses, adapter, ""});
}

HResult StandinRouteHelper::GetInterfaceIndex(int32_t kind, const std::string& adapter,
                                              int32_t& index) {
  {
    std::lock_guard lock(mutex_);
    index = interface_index_;
  }
  return Record({"GetInterfaceIndex", "", adapter, std::to_string(kind)});
}

HResult StandinRouteHelper::RemoveRoutes(const std::string& addresses, const std::string& adapter) {
  return Record({"RemoveRoutes", addresses, adapter, ""});
}

std::vector<StandinRouteHelper::Call> StandinRouteHelper::Calls() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can read it while calls keep arriving.
  return calls_.ToVector();
}

void StandinRouteHelper::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void StandinRouteHelper::SetResult(HResult result) {
  std::lock_guard lock(mutex_);
  result_ = result;
}

void StandinRouteHelper::SetInterfaceIndex(int32_t index) {
  std::lock_guard lock(mutex_);
  interface_index_ = index;
}

}  // namespace veltrano::platform
