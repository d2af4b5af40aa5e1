// Log lines and settings reads/writes per second, in a private temporary world.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxDataDirectory.h"
#include "platform/linux/SqliteSettingsBackend.h"

namespace {

using namespace veltrano;

// Owns the temporary root, the data directory and the settings backend. TheWorld creates it with
// new and never deletes it, so the members whose addresses go into the Platform stay valid for the
// rest of the process.
struct World {
  std::string root;
  platform::LinuxDataDirectory data;
  platform::SqliteSettingsBackend settings;

  // The members are built in declaration order, so data and settings exist before the body takes
  // their addresses. The platform is installed before the log is reset and initialised, so both of
  // those steps run with this world's directory and settings in place.
  explicit World(const std::string& r) : root(r), data(r + "/data"), settings(r + "/config/settings.db") {
    platform::Platform p;
    p.data_directory = &data;
    p.settings = &settings;
    platform::InstallPlatform(p);
    ResetLogForTesting();
    InitLog("en");
  }
};

World& TheWorld() {
  // The lambda runs once, on the first call, so every benchmark in the run shares one directory.
  // mkdtemp replaces the trailing XXXXXX inside pattern's own buffer, which is why a writable
  // pattern.data() is passed.
  static World* world = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "veltrano-bench-XXXXXX").string();
    return new World(mkdtemp(pattern.data()));
  }();
  return *world;
}

void BM_WriteLog(benchmark::State& state) {
  // The result is unused; the call only makes sure the platform and the log are set up before the
  // timed loop starts.
  TheWorld();
  const std::string text = "Begin to get public key: url: https://orch.example.com/s/mobile/pubkey/obtain";
  for (auto _ : state) WriteLog(text, kLogInfo);
  // This is called after the loop, so whatever it does with the lines queued by the loop is not
  // timed.
  TakePendingLogLines();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLog);

void BM_SettingsReadEnciphered(benchmark::State& state) {
  TheWorld();
  // The value is written once, outside the loop, so every timed iteration reads a key that already
  // exists.
  SetSettingString("AuthUrl", "https://orch.example.com/api/mobile/v2/auth");
  for (auto _ : state) benchmark::DoNotOptimize(GetSettingString("AuthUrl"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsReadEnciphered);

void BM_SettingsReadInteger(benchmark::State& state) {
  TheWorld();
  SetSettingInt("HeartbeatInterval", 30);
  for (auto _ : state) benchmark::DoNotOptimize(GetSettingInt("HeartbeatInterval", 10));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsReadInteger);

void BM_SettingsWriteEnciphered(benchmark::State& state) {
  TheWorld();
  uint64_t n = 0;
  for (auto _ : state) SetSettingString("GatewayIp", "10.0.0." + std::to_string(n++ % 250));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsWriteEnciphered);

void BM_SettingsWriteInteger(benchmark::State& state) {
  TheWorld();
  uint32_t n = 0;
  // n is unsigned, so it wraps to 0 after 2^32 writes instead of overflowing.
  for (auto _ : state) SetSettingInt("CpeId", n++);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsWriteInteger);

}  // namespace
