// The demo installer of an upgrade offer (scenario "upgrade.installer"), optionally large and
// slow so that a client can be seen cancelling it.
#include <algorithm>
#include <chrono>
#include <memory>

#include "DemoInstaller.h"
#include "Simulator.h"

namespace veltrano::sim {

namespace {

constexpr size_t kChunk = 64 * 1024;
// With a rate, pieces small enough that the pace is even (about 20 a second).
constexpr size_t kMinPacedChunk = 1024;

const nlohmann::json& UpgradeSection(const Simulator& sim) {
  static const nlohmann::json kNone = nlohmann::json::object();
  const auto& raw = sim.scenario().raw;
  return raw.contains("upgrade") && raw["upgrade"].is_object() ? raw["upgrade"] : kNone;
}

// GET /sim/installer/setup.exe: the installer with its Content-Length, at the scenario's pace.
void Installer(Simulator& sim, Exchange& ex) {
  DemoInstaller installer;
  bool present = false;
  std::string error;
  if (!ReadDemoInstaller(UpgradeSection(sim), &installer, &present, &error)) {
    ex.Reply(500, {{"code", 500}, {"message", "scenario: upgrade.installer: " + error}});
    return;
  }
  if (!present) {
    ex.Reply(404, {{"code", 404}, {"message", "Not found"}});
    return;
  }
  const uint64_t size = DemoInstallerSize(installer);
  const uint64_t rate = installer.bytes_per_second;
  const size_t chunk = rate == 0 ? kChunk : std::clamp<size_t>(rate / 20, kMinPacedChunk, kChunk);
  auto started = std::make_shared<std::chrono::steady_clock::time_point>();
  ex.res.set_content_provider(
      static_cast<size_t>(size), "application/octet-stream",
      [&sim, installer, rate, chunk, started](size_t offset, size_t length,
                                              httplib::DataSink& sink) {
        if (sim.stopping()) return false;
        if (rate != 0) {
          const auto now = std::chrono::steady_clock::now();
          if (offset == 0) *started = now;
          // Each byte leaves no earlier than its place in the schedule.
          const auto due = *started + std::chrono::microseconds(offset * 1000000 / rate);
          if (due > now) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now);
            if (!sim.SleepFor(static_cast<int>(wait.count()))) return false;
          }
        }
        std::string buffer;
        FillDemoInstaller(installer, offset, std::min(length, chunk), &buffer);
        return sink.write(buffer.data(), buffer.size());
      });
}

}  // namespace

std::vector<Route> InstallerRoutes() {
  return {
      {"GET", "/sim/installer/setup\\.exe", BodyKind::kRaw, Installer},
  };
}

}  // namespace veltrano::sim
