// The installer download as the progress dialog runs it (InstallerDownload: download to a
// temporary name, MD5 verification, rename), for bench/download_vs_curl.sh. Needs
// VELTRANO_BENCH_INSTALLER_URL and VELTRANO_BENCH_INSTALLER_MD5 (the offer's url and checksum).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/Hashing.h"
#include "upgrade/InstallerDownload.h"
#include "upgrade/InstallerVerification.h"

namespace veltrano {
namespace {

void BM_InstallerDownload(benchmark::State& state) {
  const char* url = std::getenv("VELTRANO_BENCH_INSTALLER_URL");
  const char* md5 = std::getenv("VELTRANO_BENCH_INSTALLER_MD5");
  if (!url || !*url || !md5 || !*md5) {
    state.SkipWithError("VELTRANO_BENCH_INSTALLER_URL and VELTRANO_BENCH_INSTALLER_MD5 not set");
    return;
  }
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("veltrano-bench-installer-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "setup.exe").string();
  int64_t bytes = 0;
  double download_seconds = 0;
  for (auto _ : state) {
    // Every round downloads: start from nothing.
    std::filesystem::remove(path);
    InstallerDownload download(path);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    Clock::time_point complete = started;  // the last byte written (the bar at 100 %)
    download.Start(url, md5,
                   {[&](int64_t written, int64_t length) {
                      if (written == length) complete = Clock::now();
                    },
                    {}});
    download.Wait(std::chrono::hours(1));
    if (download.Result().outcome != InstallerDownloadOutcome::kVerified) {
      state.SkipWithError("download failed or not verified");
      break;
    }
    bytes += download.State().written;
    download_seconds += std::chrono::duration<double>(complete - started).count();
  }
  std::filesystem::remove_all(folder);
  // bytes_per_second: to the verified installer in place; download_bytes_per_second: to the
  // last byte written, what the progress dialog shows before the verification.
  state.SetBytesProcessed(bytes);
  if (download_seconds > 0)
    state.counters["download_bytes_per_second"] = static_cast<double>(bytes) / download_seconds;
}
BENCHMARK(BM_InstallerDownload)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The verification alone: MD5 of a file of VELTRANO_BENCH_DOWNLOAD_MB (default 200) MB that was
// just written (in the page cache, as after a download).
void BM_VerifyInstaller(benchmark::State& state) {
  uint64_t mb = 200;
  if (const char* text = std::getenv("VELTRANO_BENCH_DOWNLOAD_MB"); text && *text)
    mb = std::strtoull(text, nullptr, 10);
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("veltrano-bench-verify-" + std::to_string(getpid())))
                               .string();
  {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '#');
    for (uint64_t i = 0; i < mb; ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const std::string md5 = FileMd5(path);
  for (auto _ : state) {
    if (!VerifyInstaller(md5, path)) {
      state.SkipWithError("not verified");
      break;
    }
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mb * 1024 * 1024));
}
BENCHMARK(BM_VerifyInstaller)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltrano
