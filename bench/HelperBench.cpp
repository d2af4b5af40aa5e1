// One helper call as the engine makes it - connect, method, answer - against the helper daemon
// on its socket (bench/helper_figures.sh starts one and names it in VELTRANO_HELPER_SOCKET), and
// the same call on the in-process stand-in.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/linux/SocketRouteHelper.h"
#include "platform/standin/StandinRouteHelper.h"

namespace {

void BM_HelperCallStandin(benchmark::State& state) {
  veltrano::platform::StandinRouteHelper helper;
  int32_t index = -1;
  for (auto _ : state) {
    helper.GetInterfaceIndex(1, "ZORVIK", index);
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_HelperCallStandin);

void BM_HelperCallDaemon(benchmark::State& state) {
  const char* socket = std::getenv("VELTRANO_HELPER_SOCKET");
  if (!socket) {
    state.SkipWithError("no helper daemon (VELTRANO_HELPER_SOCKET unset)");
    return;
  }
  veltrano::platform::SocketRouteHelper helper(socket);
  int32_t index = -1;
  for (auto _ : state) {
    if (helper.GetInterfaceIndex(1, "lo", index) != 0) {
      state.SkipWithError("the helper daemon did not answer");
      return;
    }
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_HelperCallDaemon);

}  // namespace
