#include "engine/Heartbeat.h"

#include "foundation/SettingsStore.h"

namespace veltrano {

// First cut: settings only; the request and the actions follow.
HeartbeatLoop PrepareHeartbeat(uint32_t mode, MessageSink* sink) {
  HeartbeatLoop loop;
  loop.mode = mode;
  loop.sink = sink;
  loop.url = GetSettingString("HeartbeatUrl");
  loop.interval_ms = static_cast<int64_t>(GetSettingInt("HeartbeatInterval", 10)) * 1000;
  loop.customer_id = GetSettingString("CustomerId");
  loop.token = GetSettingString("AuthToken");
  return loop;
}

std::optional<uint32_t> HeartbeatStep(HeartbeatLoop&) { return std::nullopt; }

}  // namespace veltrano
