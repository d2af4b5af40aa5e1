// The orchestrator's request paths the tests look for among the simulator's recorded requests,
// written out here rather than taken from the client, so a wrong path in the client shows.
#pragma once

namespace veltrano::testing {

inline constexpr char kConnectPath[] = "/api/mobile/v2/connect";
inline constexpr char kDisconnectPath[] = "/api/mobile/v2/disconnect";
inline constexpr char kHeartbeatPath[] = "/api/mobile/v2/heartbeat";

}  // namespace veltrano::testing
