// Figures of a password sign-in in the login window next to the same sign-in without a window,
// against a running zorvik-sim (bench/login_figures.sh prepares it): time from pressing Login to
// the window's OK, and the longest pause of the GUI thread meanwhile (a window that never blocks
// keeps it near the timer's own period).
//
// The window is waited for in an event loop that ends with the window, as the program's own
// exec() does: a loop that sleeps between looks (QTest::qWaitFor sleeps 10 ms) would add up to
// that much to every run and leave the worker's result queued meanwhile.
//
// The breakdown of a window run: the GUI thread's part of pressing Login (until the worker
// runs), the worker with the queued hop of its result to the GUI thread, the handling of the
// result up to OK; and how long the GUI thread was awake meanwhile (timers, paints).
//   veltrano-login-bench RUNS CUSTOMER USER PASSWORD
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "auth/CredentialValidation.h"
#include "auth/LoginStartup.h"
#include "auth/LoginState.h"
#include "foundation/Logging.h"
#include "foundation/SettingsStore.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageEdit.h"
#include "ui/login/CLoginDlg.h"

using namespace veltrano;
using namespace veltrano::ui;

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Type(CImageEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
  QApplication::processEvents();
}

// Runs the event loop until `done` or `ms` passed; true when done.
bool WaitInLoop(const std::function<bool()>& done, QObject* window, const char* signal, int ms) {
  if (done()) return true;
  QEventLoop loop;
  QObject::connect(window, signal, &loop, SLOT(quit()));
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  QTimer check;  // for conditions without a signal of their own
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(1);
  loop.exec();
  return done();
}

// The moment the last queued call reached an object (the worker's result reaching the window).
class DeliveryClock : public QObject {
 public:
  DeliveryClock(const QElapsedTimer& clock, QObject* sink, const bool& finished)
      : clock_(clock), finished_(finished) {
    sink->installEventFilter(this);
  }
  qint64 last_ns = -1;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall && !finished_) last_ns = clock_.nsecsElapsed();
    return false;
  }

 private:
  const QElapsedTimer& clock_;
  const bool& finished_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s RUNS CUSTOMER USER PASSWORD\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  InitLog();
  const int runs = std::max(1, atoi(argv[1]));
  const QString customer = QString::fromLocal8Bit(argv[2]);
  const QString user = QString::fromLocal8Bit(argv[3]);
  const QString password = QString::fromLocal8Bit(argv[4]);
  SetSettingInt("AgreePrivacyPolicy", 1);
  SetSettingInt("InnerLoginAutoLogin", 2);
  SetSettingInt("InnerLoginRememberPass", 2);

  std::vector<double> window_ms, headless_ms, stall_ms;
  std::vector<double> press_ms, worker_hop_ms, handling_ms, awake_ms, store_ms;
  // The GUI thread's waking time: from each wake-up to the next wait.
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  QElapsedTimer awake_clock;
  awake_clock.start();
  bool measuring = false;
  qint64 woke = 0, awake_total = 0;
  QObject::connect(dispatcher, &QAbstractEventDispatcher::awake,
                   [&] { woke = awake_clock.nsecsElapsed(); });
  QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
    if (measuring) awake_total += awake_clock.nsecsElapsed() - woke;
  });
  // Each window run twice over: waited for in an event loop, and (for comparison with earlier
  // figures) with QTest::qWaitFor, which looks, then sleeps 10 ms.
  std::vector<double> polled_ms;
  for (int pass = 0; pass < 2 * runs; ++pass) {
    const bool polled = pass >= runs;
    const int run = pass % runs;
    CLoginDlg dialog{QString()};
    bool done = false;
    QObject::connect(&dialog, &QDialog::finished, [&] { done = true; });
    dialog.show();
    QApplication::processEvents();
    auto* customer_edit = dialog.findChild<CImageEdit*>(QString::number(CLoginDlg::kCustomerEdit));
    if (dialog.Page() == LoginPage::CustomerIdPage) {
      Type(customer_edit, customer);
      QTest::mouseClick(
          dialog.findChild<CImageButton*>(QString::number(CLoginDlg::kContinueButton)),
          Qt::LeftButton);
      WaitInLoop([&] { return dialog.Page() == LoginPage::PasswordPage && !dialog.Busy(); },
                 &dialog, SIGNAL(finished(int)), 20000);
    }
    Type(dialog.findChild<CImageEdit*>(QString::number(CLoginDlg::kUserEdit)), user);
    Type(dialog.findChild<CImageEdit*>(QString::number(CLoginDlg::kPasswordEdit)), password);
    // The GUI thread's pauses while the sign-in runs: gaps between ticks of a 1 ms timer.
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
    ticker.start(1);
    DeliveryClock delivered(clock, dynamic_cast<QObject*>(dialog.Sink()), done);
    qint64 finished_ns = 0;
    QObject::connect(&dialog, &QDialog::finished, [&] { finished_ns = clock.nsecsElapsed(); });
    clock.start();
    awake_total = 0;
    woke = awake_clock.nsecsElapsed();
    measuring = true;
    QTest::mouseClick(dialog.findChild<CImageButton*>(QString::number(CLoginDlg::kLoginButton)),
                      Qt::LeftButton);
    const qint64 pressed_ns = clock.nsecsElapsed();
    const bool ended =
        polled ? QTest::qWaitFor([&] { return done; }, 20000)
               : WaitInLoop([&] { return done; }, &dialog, SIGNAL(finished(int)), 20000);
    if (!ended || dialog.result() != QDialog::Accepted) {
      std::fprintf(stderr, "run %d: the window did not sign in\n", run);
      return 1;
    }
    measuring = false;
    if (polled) {
      // What the waiting loop saw: it notices the end only when it looks.
      polled_ms.push_back(clock.nsecsElapsed() / 1e6);
      SetSettingString("AuthToken", "");
      continue;
    }
    window_ms.push_back(finished_ns / 1e6);
    stall_ms.push_back(longest / 1e6);
    press_ms.push_back(pressed_ns / 1e6);
    worker_hop_ms.push_back((delivered.last_ns - pressed_ns) / 1e6);
    handling_ms.push_back((finished_ns - delivered.last_ns) / 1e6);
    awake_ms.push_back(awake_total / 1e6);
    ticker.stop();
    SetSettingString("AuthToken", "");
  }

  // The same sign-in without a window: what "veltrano-cli login" runs for its password step.
  for (int run = 0; run < runs; ++run) {
    EngineContext ctx;
    ctx.customerIdText = customer.toStdString();
    ctx.customerId = GetSettingString("CustomerId");
    ctx.authUrl = GetSettingString("AuthUrl");
    ctx.userName = user.toStdString();
    ctx.password = password.toStdString();
    SetCredentialsEdited(true);
    QElapsedTimer clock;
    clock.start();
    ValidateCredentialsOnPage(ctx, LoginPage::PasswordPage);
    headless_ms.push_back(clock.nsecsElapsed() / 1e6);
    // What only the window does after the same result: it remembers the account (one settings
    // transaction, a disk flush).
    clock.restart();
    StoreSignedInAccount(ctx, false, false, false);
    store_ms.push_back(clock.nsecsElapsed() / 1e6);
    if (ctx.resultCode != 0) {
      std::fprintf(stderr, "headless run %d failed: %u %s\n", run, ctx.resultCode,
                   ctx.message.c_str());
      return 1;
    }
    SetSettingString("AuthToken", "");
  }
  const double window = Median(window_ms), headless = Median(headless_ms);
  std::printf("Login pressed to OK (window):     median %.1f ms over %d runs\n", window, runs);
  std::printf("Same sign-in without a window:    median %.1f ms\n", headless);
  std::printf("Ratio window / without window:    %.2f\n", window / headless);
  std::printf("Longest GUI-thread pause meanwhile: median %.1f ms, worst %.1f ms\n",
              Median(stall_ms), *std::max_element(stall_ms.begin(), stall_ms.end()));
  std::printf("Window waited for with qWaitFor:   median %.1f ms (ratio %.2f)\n", Median(polled_ms),
              Median(polled_ms) / headless);
  std::printf("Breakdown of a window run (medians):\n");
  std::printf("  Login pressed until the worker runs (GUI thread): %.1f ms\n", Median(press_ms));
  std::printf(
      "  worker and the queued hop of its result:          %.1f ms (%.1f ms more than "
      "without a window)\n",
      Median(worker_hop_ms), Median(worker_hop_ms) - headless);
  std::printf("  result handled until OK (GUI thread):             %.1f ms\n", Median(handling_ms));
  std::printf("    of which remembering the account (one settings transaction): about %.1f ms\n",
              Median(store_ms));
  std::printf("  GUI thread awake meanwhile (timers, paints):      %.1f ms\n", Median(awake_ms));
  return 0;
}
