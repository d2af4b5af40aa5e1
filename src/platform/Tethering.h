// The system's mobile hotspot (sharing this machine's internet connection), as seen through the
// current internet connection profile and its tethering manager.
#pragma once

#include <cstdint>

namespace veltrano::platform {

// Connectivity levels of a connection profile.
inline constexpr int32_t kConnectivityNone = 0;
inline constexpr int32_t kConnectivityLocalAccess = 1;
inline constexpr int32_t kConnectivityConstrainedInternet = 2;
inline constexpr int32_t kConnectivityInternet = 3;

struct HotspotQuery {
  bool has_profile = false;        // an internet connection profile exists
  int32_t connectivity_level = 0;  // of that profile
  bool manager_created = false;    // a tethering manager could be made for it
  bool hotspot_on = false;         // the manager's operational state is "on"
};

class Tethering {
 public:
  virtual ~Tethering() = default;
  virtual HotspotQuery Query() = 0;
};

}  // namespace veltrano::platform
