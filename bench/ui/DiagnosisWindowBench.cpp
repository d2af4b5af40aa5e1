// A whole network check started from the settings page of the main window, against a running
// zorvik-sim (bench/diagnosis_figures.sh prepares the settings): time from clicking "Start" to
// the result window, and the longest pause of the GUI thread meanwhile (collection and upload run
// on their own thread, so it stays near the timer's own period).
//   veltrano-diagnosis-bench RUNS
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "diagnostics/DiagnosisWorker.h"
#include "foundation/Logging.h"
#include "ui/controls/CImageButton.h"
#include "ui/main/CMainDlg.h"
#include "ui/main/CSubDlgSetting.h"
#include "ui/prompts/CCheckResultDlg.h"

using namespace veltrano;
using namespace veltrano::ui;

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Click(QWidget* window, int id) {
  QTest::mouseClick(window->findChild<CImageButton*>(QString::number(id)), Qt::LeftButton);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RUNS\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  InitLog();
  InstallDiagnosisStarter();
  const int runs = std::max(1, atoi(argv[1]));
  std::vector<double> run_ms, stall_ms;
  uint64_t bits = 0;
  {
    CMainDlg window(nullptr, false);
    window.show();
    QApplication::processEvents();
    Click(&window, CMainDlg::kNavSettings);
    Click(&window, CSubDlgSetting::kDiagnosisHeader);
    for (int run = 0; run < runs; ++run) {
      QElapsedTimer clock;
      qint64 last = 0, longest = 0;
      QTimer ticker;
      QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
      });
      ticker.start(1);
      clock.start();
      Click(&window, CSubDlgSetting::kDiagnosisStart);
      if (!QTest::qWaitFor([&] { return CCheckResultDlg::Current(&window) != nullptr; }, 60000)) {
        std::fprintf(stderr, "run %d: no result window\n", run);
        return 1;
      }
      run_ms.push_back(clock.nsecsElapsed() / 1e6);
      stall_ms.push_back(longest / 1e6);
      ticker.stop();
      bits = CCheckResultDlg::Current(&window)->ResultBits();
      window.CloseCheckResult();
      QApplication::processEvents();
    }
  }
  WaitForDiagnosisRuns(kDiagnosisExitWait);
  std::printf(
      "settings page Start to result window: median %.0f ms over %d runs (min %.0f, max %.0f)\n",
      Median(run_ms), runs, *std::min_element(run_ms.begin(), run_ms.end()),
      *std::max_element(run_ms.begin(), run_ms.end()));
  std::printf("result bits of the last run: %llu (17: network reachable and report sent)\n",
              static_cast<unsigned long long>(bits));
  std::printf("longest GUI-thread pause meanwhile: median %.1f ms, worst %.1f ms\n",
              Median(stall_ms), *std::max_element(stall_ms.begin(), stall_ms.end()));
  return bits == 17 ? 0 : 1;
}
