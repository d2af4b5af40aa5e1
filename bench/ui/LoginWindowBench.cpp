// Figures of a password sign-in in the login window next to the same sign-in without a window,
// against a running zorvik-sim (bench/login_figures.sh prepares it): time from pressing Login to
// the window's OK, and the longest pause of the GUI thread meanwhile (a window that never blocks
// keeps it near the timer's own period).
//   veltrano-login-bench RUNS CUSTOMER USER PASSWORD
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "auth/CredentialValidation.h"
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
  for (int run = 0; run < runs; ++run) {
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
      QTest::qWaitFor([&] { return dialog.Page() == LoginPage::PasswordPage && !dialog.Busy(); },
                      20000);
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
    clock.start();
    QTest::mouseClick(dialog.findChild<CImageButton*>(QString::number(CLoginDlg::kLoginButton)),
                      Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return done; }, 20000) || dialog.result() != QDialog::Accepted) {
      std::fprintf(stderr, "run %d: the window did not sign in\n", run);
      return 1;
    }
    window_ms.push_back(clock.nsecsElapsed() / 1e6);
    stall_ms.push_back(longest / 1e6);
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
  return 0;
}
