// The installer download as the sign-in window runs it: InstallerDownload on its worker, followed
// by the progress window on its 500 ms timer (the program's real timers), from the start until
// the window shows 100 % and until it closes with OK (the installer verified and in place).
// Also the longest pause of the GUI thread meanwhile: the window must stay responsive.
//   veltrano-download-bench URL MD5 BYTES
// Prints one line: finished_bytes_per_second=N closed_bytes_per_second=N longest_pause_ms=N
// (run it in a private XDG_DATA_HOME: the installer lands in its data directory).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "foundation/Logging.h"
#include "ui/upgrade/CDlgDownloading.h"
#include "upgrade/InstallerDownload.h"

using namespace veltrano;
using namespace veltrano::ui;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL MD5 BYTES\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  InitLog();
  const double bytes = std::atof(argv[3]);
  InstallerDownload download;
  QElapsedTimer clock;
  clock.start();
  if (download.Start(argv[1], argv[2]) != InstallerDownload::StartResult::kStarted) {
    std::fprintf(stderr, "the download did not start\n");
    return 1;
  }
  CDlgDownloading window(&download, "9.9.9", false);
  QEventLoop loop;
  int result = -1;
  QObject::connect(&window, &QDialog::finished, [&](int r) {
    result = r;
    loop.quit();
  });
  // Samples the window every 10 ms: when it shows the end, and the GUI thread's longest pause.
  double finished_s = 0;
  qint64 last_ms = 0, longest_pause_ms = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest_pause_ms = std::max(longest_pause_ms, now - last_ms);
    last_ms = now;
    if (!finished_s && window.Finished()) finished_s = clock.nsecsElapsed() / 1e9;
  });
  probe.start(10);
  window.open();
  loop.exec();
  const double closed_s = clock.nsecsElapsed() / 1e9;
  if (result != CDlgDownloading::kResultOk ||
      download.Result().outcome != InstallerDownloadOutcome::kVerified) {
    std::fprintf(stderr, "the download did not end verified (window result %d)\n", result);
    return 1;
  }
  std::printf("finished_bytes_per_second=%.0f closed_bytes_per_second=%.0f longest_pause_ms=%lld\n",
              bytes / finished_s, bytes / closed_s, static_cast<long long>(longest_pause_ms));
  return 0;
}
