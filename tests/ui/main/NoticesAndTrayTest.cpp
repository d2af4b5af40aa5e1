// The main window's orchestrator notices and its tray retry, against a real zorvik-sim session:
// a connect that meets status 502 shows the running notice (or its failure text), an activation
// shows an upcoming notice once, and a connected tray state the shell missed is applied again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTextEdit>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "EngineSession.h"
#include "OrchestratorPaths.h"
#include "UiTestSupport.h"
#include "api/EngineApi.h"
#include "auth/NoticeRequest.h"
#include "auth/OrchNotice.h"
#include "engine/DialerTunnel.h"
#include "engine/EngineState.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/main/CMainDlg.h"
#include "ui/main/CMainTray.h"
#include "ui/notices/CDlgOrchUpgradeNotice.h"
#include "ui/notices/NoticeText.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {
namespace {

using testing::kConnectPath;

using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kNoticePath[] = "/api/mobile/v2/upgradeNotice";
constexpr int64_t kYear2100 = 4102444800;

json Notice(const std::string& id, const std::string& state, int64_t end_time) {
  return {{"id", id},
          {"type", "upgrade"},
          {"template", "upgrade"},
          {"state", state},
          {"message_en", "Until ${endTime}: %boldS%Now%boldE% and %BlueS%later%BlueE%."},
          {"startTime", 1700000000},
          {"endTime", end_time},
          {"currentTime", 1700003600}};
}

class NoticesAndTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUiLanguage(1033);
    SelectMessageModule("en");
    RecordNoticeQueryTime(-1);
  }
  void TearDown() override {
    if (window_ && GetConnectionStep() != 0) {
      auto done = std::async(std::launch::async, [] {
        std::string message;
        Disconnect(&message);
      });
      (void)QTest::qWaitFor([&] { return done.wait_for(0ms) == std::future_status::ready; }, 30000);
    }
    if (auto stats = Engine().StatisticsThread())
      (void)QTest::qWaitFor([&] { return !stats->IsRunning(); }, 15000);
    WaitForNoticeWorkers();
    testing::ProcessEvents();
    window_.reset();
    testing::ProcessEvents();
    CMainTray::SetHostProbe(nullptr);
  }

  void Start(const std::function<void(json&)>& edit) {
    ASSERT_TRUE(session_.Start(edit));
    window_ = std::make_unique<CMainDlg>(nullptr, false);
    window_->show();
    testing::ProcessEvents();
  }
  bool WaitFor(const std::function<bool()>& condition, int ms = 30000) {
    return QTest::qWaitFor(condition, ms);
  }
  CDlgOrchUpgradeNotice* WaitForNotice() {
    CDlgOrchUpgradeNotice* notice = nullptr;
    WaitFor([&] { return (notice = window_->findChild<CDlgOrchUpgradeNotice*>()) != nullptr; },
            20000);
    return notice && notice->isVisible() ? notice : nullptr;
  }
  QString PromptText() {
    CDlgTopPrompt* bar = CDlgTopPrompt::Current(window_.get());
    return bar ? bar->TextControl()->text().remove('\n') : QString();
  }
  void ClickConnect() {
    QTest::mouseClick(window_->findChild<CImageButton*>(QString::number(CMainDlg::kConnectButton)),
                      Qt::LeftButton);
  }
  size_t Requests(const char* path) { return session_.RequestsTo(path).size(); }

  testing::ManualUiTimers timers_;
  testing::EngineSession session_;
  std::unique_ptr<CMainDlg> window_;
};

TEST_F(NoticesAndTrayTest, AConnectThatMeetsAnUpgradeShowsTheRunningNoticeAndEndsTheAttempt) {
  Start([](json& s) {
    s["faults"][kConnectPath] = {{"status", 502}, {"times", 100}};
    s["notice"] = Notice("n-1", "run", kYear2100);
  });
  ClickConnect();
  CDlgOrchUpgradeNotice* notice = WaitForNotice();
  ASSERT_NE(notice, nullptr) << PromptText().toStdString();
  EXPECT_EQ(notice->TitleControl()->text(), UiText(1633));
  const QString message = notice->MessageControl()->toPlainText();
  EXPECT_TRUE(message.endsWith("Now and later.")) << message.toStdString();
  EXPECT_TRUE(message.startsWith("Until Jan 01, 2100") || message.startsWith("Until Dec 31, 2099"))
      << message.toStdString();
  // Mandatory after a failure: Escape leaves it open, Confirm closes it.
  QTest::keyClick(notice, Qt::Key_Escape);
  EXPECT_TRUE(notice->isVisible());
  QTest::mouseClick(notice->Button(CMessageDlgBase::kResultOk), Qt::LeftButton);
  EXPECT_EQ(GetSettingString("UpgradeNoteId"), "n-1");
  // The attempt ends without the automatic retry.
  ASSERT_TRUE(WaitFor([&] { return window_->Step() == ConnectionStep::Disconnected; }));
  EXPECT_EQ(Requests(kConnectPath), 1u);
  EXPECT_EQ(Requests(kNoticePath), 2u);  // the sign-in's, then the one after the failure
}

// What the user reads when the upgrade has no running notice, or one that is over.
TEST_F(NoticesAndTrayTest, WithoutARunningNoticeTheFailureHasItsText) {
  Start([](json& s) {
    s["faults"][kConnectPath] = {{"status", 502}, {"times", 100}};
    s["notice"] = Notice("n-ended", "run", 1700000001);  // ended before its current time
  });
  ClickConnect();
  ASSERT_TRUE(WaitFor([&] { return PromptText() == UiText(1631); })) << PromptText().toStdString();
  EXPECT_EQ(window_->findChild<CDlgOrchUpgradeNotice*>(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return window_->Step() == ConnectionStep::Disconnected; }));
}

TEST_F(NoticesAndTrayTest, NoNoticeIsAnOrdinaryFailureWithItsAutomaticRetry) {
  Start([](json& s) { s["faults"][kConnectPath] = {{"status", 502}, {"times", 100}}; });
  ClickConnect();
  ASSERT_TRUE(WaitFor([&] {
    return Requests(kConnectPath) >= 2 && window_->Step() == ConnectionStep::Disconnected &&
           PromptText() == UiText(1238);
  })) << PromptText().toStdString();
  EXPECT_EQ(Requests(kNoticePath), 3u);  // the sign-in's, then one after each failure
  EXPECT_EQ(window_->findChild<CDlgOrchUpgradeNotice*>(), nullptr);
}

TEST_F(NoticesAndTrayTest, ActivationShowsAnUpcomingNoticeOnce) {
  Start([](json& s) {
    s["notice"] = Notice("n-2", "pending", kYear2100);
    // The sign-in's own query finds nothing, so the session starts.
    s["faults"][kNoticePath] = {{"body", R"({"code":0,"noticeTime":60})"}, {"times", 1}};
  });
  RecordNoticeQueryTime(-1);  // as if the window had never asked
  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  QApplication::setActiveWindow(window_.get());
  CDlgOrchUpgradeNotice* notice = WaitForNotice();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->TitleControl()->text(), UiText(1604));
  QTest::keyClick(notice, Qt::Key_Escape);  // optional: Escape closes it
  ASSERT_TRUE(WaitFor([&] { return window_->findChild<CDlgOrchUpgradeNotice*>() == nullptr; }));
  EXPECT_EQ(GetSettingString("UpgradeNoteId"), "n-2");

  // Within the interval nothing is asked; past it the notice is asked for but not shown again.
  const size_t asked = Requests(kNoticePath);
  QApplication::setActiveWindow(&other);
  QApplication::setActiveWindow(window_.get());
  testing::ProcessEvents();
  WaitForNoticeWorkers();
  EXPECT_EQ(Requests(kNoticePath), asked);
  RecordNoticeQueryTime(LastNoticeQueryTime() - 61 * 60000);
  QApplication::setActiveWindow(&other);
  QApplication::setActiveWindow(window_.get());
  ASSERT_TRUE(WaitFor([&] { return Requests(kNoticePath) == asked + 1; }, 10000));
  WaitForNoticeWorkers();
  testing::ProcessEvents();
  EXPECT_EQ(window_->findChild<CDlgOrchUpgradeNotice*>(), nullptr);
}

TEST_F(NoticesAndTrayTest, TheConnectedTrayStateIsRetriedOnceWhenTheShellWasBusy) {
  bool host_up = true;
  CMainTray::SetHostProbe([&] { return host_up; });
  Start(nullptr);
  ASSERT_TRUE(window_->Tray()->Available());
  host_up = false;  // the panel restarts while the tunnel comes up
  ClickConnect();
  ASSERT_TRUE(WaitFor([&] { return window_->Step() == ConnectionStep::Connected; }));
  ASSERT_TRUE(timers_.IsActive(window_.get(), CMainDlg::kTimerTrayRetry));
  EXPECT_EQ(timers_.Period(window_.get(), CMainDlg::kTimerTrayRetry), CMainDlg::kTrayRetryMs);
  EXPECT_NE(session_.world().LogText().find("Shell_NotifyIcon failed, error code 1460"),
            std::string::npos);
  // Still away at the retry: it is not tried a third time.
  ASSERT_TRUE(timers_.Fire(window_.get(), CMainDlg::kTimerTrayRetry));
  EXPECT_FALSE(timers_.IsActive(window_.get(), CMainDlg::kTimerTrayRetry));
  EXPECT_EQ(window_->Tray()->Tip(), "ZORVIK " + UiText(286));
  EXPECT_EQ(window_->Tray()->IconId(), CMainTray::kIconNormal);
}

// Timer 1003 around a dial: armed by the dial's start, killed by its end; when it fires the
// attempt fails with the dial's time-out text and the dial's own late failure is not reported.
TEST_F(NoticesAndTrayTest, TheDialWatchdogGivesUpAfterTwoMinutes) {
  Start(nullptr);
  const DialWatchdog hooks = SetDialWatchdog({});
  SetDialWatchdog(hooks);
  ASSERT_TRUE(hooks.start && hooks.stop);
  std::thread([&] { hooks.start(); }).join();  // as the connect worker calls them
  ASSERT_TRUE(
      WaitFor([&] { return timers_.IsActive(window_.get(), CMainDlg::kTimerDialWatchdog); }, 5000));
  EXPECT_EQ(timers_.Period(window_.get(), CMainDlg::kTimerDialWatchdog), CMainDlg::kDialWatchdogMs);
  std::thread([&] { hooks.stop(); }).join();
  ASSERT_TRUE(WaitFor(
      [&] { return !timers_.IsActive(window_.get(), CMainDlg::kTimerDialWatchdog); }, 5000));

  std::thread([&] { hooks.start(); }).join();
  ASSERT_TRUE(
      WaitFor([&] { return timers_.IsActive(window_.get(), CMainDlg::kTimerDialWatchdog); }, 5000));
  ASSERT_TRUE(timers_.Fire(window_.get(), CMainDlg::kTimerDialWatchdog));
  EXPECT_TRUE(DialCancelled());
  ASSERT_TRUE(WaitFor(
      [&] {
        return session_.world().LogText().find(UiText(217).toStdString()) != std::string::npos;
      },
      10000));
  // The failure's automatic retry connects again; let it settle before the session ends.
  ASSERT_TRUE(WaitFor([&] {
    return window_->Step() == ConnectionStep::Connected ||
           window_->Step() == ConnectionStep::Disconnected;
  }));
  SetDialCancelled(false);
}

TEST(NoticeCheckDueTest, IntervalsFromTheServerAreBounded) {
  struct Case {
    int64_t now, last, minutes;
    bool due;
  };
  constexpr int64_t kMinute = 60000;
  for (const Case& c : {
           Case{1000, -1, 60, true},                            // never asked
           Case{10 * kMinute, 6 * kMinute, 5, false},           // 4 of 5 minutes
           Case{12 * kMinute, 6 * kMinute, 5, true},            // "noticeTime" 5: asked again
           Case{5 * kMinute, 6 * kMinute, 5, true},             // the clock went back
           Case{90 * kMinute, 0, INT64_MAX / 1000, false},      // huge: a day at most
           Case{25 * 60 * kMinute, 0, INT64_MAX / 1000, true},  // ... and then due
           Case{2 * kMinute, 0, -5, true},                      // negative: one minute
       }) {
    EXPECT_EQ(NoticeCheckDue(c.now, c.last, c.minutes), c.due)
        << c.now << " " << c.last << " " << c.minutes;
  }
}

TEST(NoticeTextTest, PlaceholdersTimesAndMarkers) {
  const char* saved_tz = std::getenv("TZ");
  const std::string saved = saved_tz ? saved_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  OrchNotice notice;
  notice.message = "From ${startTime} to ${endTime}";
  notice.startTime = 0;
  notice.endTime = 1765710600;  // 2025-12-14 11:10 UTC
  const auto plain = NoticeText::MessageRuns(notice, false);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].text, "From Jan 01, 1970 00:00 to Dec 14, 2025 11:10");
  EXPECT_EQ(NoticeText::FormatTime(notice.endTime, true),
            QString::fromUtf8("2025年12月14日，11:10"));

  notice.message = "%boldS%Now%boldE% and %BlueS%later%BlueE%.";
  const std::vector<NoticeRun> expected = {
      {"Now", true, false}, {" and ", false, false}, {"later", false, true}, {".", false, false}};
  EXPECT_EQ(NoticeText::MessageRuns(notice, false), expected);
  // Colour before bold, unpaired and repeated markers: the first pairs count, markers go.
  notice.message = "%BlueS%a%BlueE%%boldS%b%boldE%%boldE% c %BlueS%";
  const std::vector<NoticeRun> reordered = {
      {"a", false, true}, {"b", true, false}, {" c ", false, false}};
  EXPECT_EQ(NoticeText::MessageRuns(notice, false), reordered);
  // Another template shows its text as it stands.
  notice.templateName = "plain";
  notice.title = "Server title";
  EXPECT_EQ(NoticeText::MessageRuns(notice, false)[0].text, QString::fromStdString(notice.message));
  EXPECT_EQ(NoticeText::Title(notice, true), "Server title");
  notice.templateName = "upgrade";
  EXPECT_EQ(NoticeText::Title(notice, true), UiText(1633));
  EXPECT_EQ(NoticeText::Title(notice, false), UiText(1604));
  if (saved_tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace veltrano::ui
