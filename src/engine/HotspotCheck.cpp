#include "engine/HotspotCheck.h"

namespace veltrano {

// First cut: no hotspot source yet.
void HotspotCheck(bool&, MessageSink*) {}

}  // namespace veltrano
