/*
 * Forwards each route operation to the helper through CallHelper as a method name plus string
 * arguments, with numbers sent in decimal. The socket path given at construction is used, or
 * HelperSocketPath() when it is empty. Methods that return an interface index read it from the
 * first output string, using -1 when it is missing or not a number. They return the call's HResult
 * unchanged.
 */
#include "platform/linux/SocketRouteHelper.h"

#include <cerrno>
#include <cstdlib>

#include "platform/linux/HelperConnection.h"

namespace veltrano::platform {

namespace {

HResult Call(const std::string& socket_path, const char* method,
             const std::vector<std::string>& arguments, std::vector<std::string>& outputs) {
  return CallHelper(socket_path.empty() ? HelperSocketPath() : socket_path, method, arguments,
                    outputs);
}

}  // namespace

// Parses a whole decimal string as an int32. A missing or empty entry, trailing characters,
// overflow or a value outside int32 all give fallback, so "12" gives 12 but "12x" and "3000000000"
// give fallback.
int32_t HelperOutputInt(const std::vector<std::string>& outputs, size_t at, int32_t fallback) {
  if (at >= outputs.size() || outputs[at].empty()) return fallback;
  char* end = nullptr;
  // errno is cleared first because strtoll sets it only on overflow.
  errno = 0;
  const long long value = std::strtoll(outputs[at].c_str(), &end, 10);
  if (errno || *end || value < INT32_MIN || value > INT32_MAX) return fallback;
  return static_cast<int32_t>(value);
}

SocketRouteHelper::SocketRouteHelper(std::string socket_path)
    : socket_path_(std::move(socket_path)) {}

HResult SocketRouteHelper::ApplyRoutes(const std::string& adapter, const std::string& white_set,
                                       const std::string& black_set, int32_t route_mode) {
  std::vector<std::string> outputs;
  return Call(socket_path_, "ApplyRoutes",
              {adapter, white_set, black_set, std::to_string(route_mode)}, outputs);
}

HResult SocketRouteHelper::DeleteHostRoutes(const std::string& addresses, int32_t reserved) {
  std::vector<std::string> outputs;
  return Call(socket_path_, "DeleteHostRoutes", {addresses, std::to_string(reserved)}, outputs);
}

HResult SocketRouteHelper::AddHostRoutes(const std::string& addresses, const std::string& adapter,
                                         int32_t& interface_index) {
  std::vector<std::string> outputs;
  const HResult result = Call(socket_path_, "AddHostRoutes", {addresses, adapter}, outputs);
  interface_index = HelperOutputInt(outputs, 0, -1);
  return result;
}

HResult SocketRouteHelper::GetInterfaceIndex(int32_t kind, const std::string& adapter,
                                             int32_t& index) {
  std::vector<std::string> outputs;
  const HResult result =
      Call(socket_path_, "GetInterfaceIndex", {std::to_string(kind), adapter}, outputs);
  index = HelperOutputInt(outputs, 0, -1);
  return result;
}

HResult SocketRouteHelper::RemoveRoutes(const std::string& addresses, const std::string& adapter) {
  std::vector<std::string> outputs;
  return Call(socket_path_, "RemoveRoutes", {addresses, adapter}, outputs);
}

}  // namespace veltrano::platform
