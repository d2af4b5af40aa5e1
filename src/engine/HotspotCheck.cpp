/*
 * Polls the platform's tethering state. Only when the hotspot has turned on or off since the last
 * call does it pass the hotspot interface index to the dispatch pipe and notify the sink. A
 * missing profile, a profile without internet or a missing manager is logged at INFO and leaves
 * the remembered state as it was.
 */
#include "engine/HotspotCheck.h"

#include <string>

#include "engine/DispatchPipe.h"
#include "engine/HelperService.h"
#include "foundation/Logging.h"
#include "platform/Platform.h"
#include "session/EngineMessages.h"

namespace veltrano {

void HotspotCheck(bool& hotspot_on, MessageSink* sink) {
  platform::Tethering* tethering = platform::CurrentPlatform().tethering;
  platform::HotspotQuery query;
  if (tethering) query = tethering->Query();
  if (!query.has_profile) {
    WriteLog("Not find connection profile", kLogInfo);
    return;
  }
  if (query.connectivity_level != platform::kConnectivityConstrainedInternet &&
      query.connectivity_level != platform::kConnectivityInternet) {
    WriteLog("The connection profile has no internet access", kLogInfo);
    return;
  }
  if (!query.manager_created) {
    WriteLog("Failed to init tetheringManager", kLogInfo);
    return;
  }
  if (query.hotspot_on == hotspot_on) return;

  int32_t index = 0;
  std::string message;
  HelperGetHotspotIfIndex(index, "", message);  // a failure leaves 0: nothing to hand over
  if (index != 0) {
    WriteLogId(kLogInfo, 1265, {index});
    int32_t error = ProcessDispatchPipe().SetHotspotIfIndex(index);
    if (error != 0) {
      WriteLogId(kLogInfo, 1278, {error});
    } else if (sink) {
      // index is nonzero here, so a positive index reports active and a negative one inactive.
      sink->Post(kWmHotspotState, index > 0 ? kHotspotActive : kHotspotInactive, 0);
    }
  }
  // Updated even when no index was found or the pipe refused it, so the same change is not
  // retried.
  hotspot_on = query.hotspot_on;
}

}  // namespace veltrano
