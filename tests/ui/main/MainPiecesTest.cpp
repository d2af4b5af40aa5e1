// The main window's pieces that need no session: the rate formula, the autostart entry through
// the settings page's check box, and the tray tip.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <fstream>
#include <optional>
#include <sstream>

#include "ScopedPlatform.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "platform/ProcessLauncher.h"
#include "ui/controls/CCustomCheckbox.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CSuperListCtrl.h"
#include "ui/main/AutostartEntry.h"
#include "ui/main/CMainDlg.h"
#include "ui/main/CMainTray.h"
#include "ui/main/CSubDlgSetting.h"
#include "ui/main/CustomerLogo.h"
#include "ui/main/TrafficRates.h"
#include "ui/prompts/CCDlgSwitchAccount.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {
namespace {

TEST(TrafficRatesTest, SamplesBecomeSmoothedBitRates) {
  TrafficHistory h;
  EXPECT_EQ(AddTrafficSample(h, "1000", 5000), SampleResult::kIgnored);
  EXPECT_EQ(AddTrafficSample(h, "1000,x", 5000), SampleResult::kIgnored);
  EXPECT_EQ(h.last_ms, 0);
  // The first sample has nothing to compare with.
  EXPECT_EQ(AddTrafficSample(h, "1000,2000", 5000), SampleResult::kReset);
  // Two seconds later: 8000 bytes sent = 32000 bit/s, smoothed to an eighth.
  EXPECT_EQ(AddTrafficSample(h, "9000,2000", 7000), SampleResult::kRates);
  EXPECT_EQ(h.smoothed_sent, 4000u);
  EXPECT_EQ(h.smoothed_received, 0u);
  EXPECT_EQ(AddTrafficSample(h, "17000,1000", 9000), SampleResult::kRates);
  EXPECT_EQ(h.smoothed_sent, 4000u + 4000u * 7 / 8);
  EXPECT_EQ(h.smoothed_received, 0u);  // a counter going back counts as nothing
  // Less than a second after the last sample: shown as 0.0 and the smoothing starts again.
  EXPECT_EQ(AddTrafficSample(h, "18000,1000", 9999), SampleResult::kReset);
  EXPECT_EQ(h.smoothed_sent, 0u);
}

TEST(AutostartEntryTest, ExecQuotesThePath) {
  EXPECT_EQ(AutostartEntry::QuoteExec("/usr/bin/veltrano"), "\"/usr/bin/veltrano\"");
  EXPECT_EQ(AutostartEntry::QuoteExec("/opt/my app/velt$\"x"), "\"/opt/my app/velt\\\\$\\\\\"x\"");
}

TEST(CustomerLogoTest, ServerFileNamesBecomePlainNamesOrNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"logo2x.png", "logo2x.png"},
      {"norda-round15.png", "norda-round15.png"},
      {"../../.config/autostart/x.png", "x.png"},
      {"C:\\logos\\logo.png", "logo.png"},
      {"..", ""},
      {".hidden.png", ""},
      {"logo.exe", ""},
      {"lo go.png", ""},
      {"logo.png/", ""},
  };
  for (const auto& [given, plain] : cases)
    EXPECT_EQ(CustomerLogo::PlainFileName(given), plain) << given;
  EXPECT_EQ(CustomerLogo::FileName(CustomerLogo::kText, 2), "logo2x.png");
  EXPECT_EQ(CustomerLogo::Folder("10086/../x"), "");
}

class MainPiecesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    SetUiLanguage(1033);
    SelectMessageModule("en");
  }
  void TearDown() override {
    if (saved_.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
  }
  testing::IsolatedFoundation world_;
  testing::TempDir dir_;
  testing::ManualUiTimers timers_;
  std::string saved_;
};

TEST_F(MainPiecesTest, TheAutostartBoxWritesReadsBackAndRemovesTheEntry) {
  CMainDlg window(nullptr, false);
  window.show();
  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::number(CMainDlg::kNavSettings)),
                    Qt::LeftButton);
  ASSERT_EQ(window.CurrentPage(), CMainDlg::kPageSettings);
  auto* box = window.findChild<CCustomCheckbox*>(QString::number(CSubDlgSetting::kAutostartCheck));
  ASSERT_TRUE(box && box->isVisible());
  EXPECT_FALSE(box->isChecked());
  const std::string path = dir_.path() + "/autostart/ZORVIK.desktop";
  EXPECT_EQ(AutostartEntry::Path(), path);

  QTest::mouseClick(box, Qt::LeftButton);
  std::ifstream in(path);
  ASSERT_TRUE(in.good());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(
      text.str().find("Exec=\"" + QCoreApplication::applicationFilePath().toStdString() + "\"\n"),
      std::string::npos)
      << text.str();
  EXPECT_TRUE(AutostartEntry::IsOn());

  // Shown again: the box reads the entry back.
  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::number(CMainDlg::kNavHome)),
                    Qt::LeftButton);
  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::number(CMainDlg::kNavSettings)),
                    Qt::LeftButton);
  EXPECT_TRUE(box->isChecked());

  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_FALSE(std::ifstream(path).good());
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(AutostartEntry::IsOn());
}

TEST_F(MainPiecesTest, WithoutATrayTheCloseBoxMinimisesAndTheTipFollowsTheState) {
  CMainDlg window(nullptr, false);
  window.show();
  ASSERT_FALSE(window.Tray()->Available());
  EXPECT_EQ(window.Tray()->Tip(), "ZORVIK " + UiText(266));
  EXPECT_EQ(window.Tray()->IconId(), CMainTray::kIconWarning);
  QTest::mouseClick(window.CaptionButton(kCommandCancel), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.isMinimized(); }, 5000));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(CMainTray::TipText(4), "ZORVIK " + UiText(1106));
}

class RecordingLauncher : public platform::ProcessLauncher {
 public:
  std::string OwnExecutablePath() override { return "/opt/veltrano/bin/veltrano"; }
  int32_t Launch(const std::string& path, const std::vector<std::string>& arguments) override {
    launches.push_back(arguments);
    return 0;
  }
  std::vector<std::vector<std::string>> launches;
};

TEST_F(MainPiecesTest, SwitchAccountEndsTheSessionAndRelaunchesWithLogout) {
  RecordingLauncher launcher;
  testing::ScopedPlatform scope(platform::Platform{.process_launcher = &launcher});
  SetSettingString("Password", "********");
  CMainDlg window(nullptr, false);
  window.show();
  std::optional<int> ended;
  QObject::connect(&window, &CMainDlg::sessionEnded, [&](int reason) { ended = reason; });
  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::number(CMainDlg::kNavAccount)),
                    Qt::LeftButton);
  auto* switch_button =
      window.findChild<QAbstractButton*>(QString::number(CMainDlg::kSwitchAccount));
  ASSERT_TRUE(switch_button && switch_button->isVisible());

  // Cancel changes nothing; OK ends the session.
  QTest::mouseClick(switch_button, Qt::LeftButton);
  auto* prompt = window.findChild<CCDlgSwitchAccount*>();
  ASSERT_TRUE(prompt);
  QTest::mouseClick(prompt->Button(CMessageDlgBase::kResultCancel), Qt::LeftButton);
  testing::ProcessEvents();
  EXPECT_FALSE(ended.has_value());
  QTest::mouseClick(switch_button, Qt::LeftButton);
  prompt = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (auto* p : window.findChildren<CCDlgSwitchAccount*>())
          if (p->isVisible()) prompt = p;
        return prompt != nullptr;
      },
      5000));
  QTest::mouseClick(prompt->Button(CMessageDlgBase::kResultOk), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended.has_value(); }, 20000));
  EXPECT_EQ(*ended, 1);
  ASSERT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(launcher.launches[0], std::vector<std::string>{"-logout"});
  EXPECT_EQ(GetSettingString("Password"), "");
}

TEST_F(MainPiecesTest, ATenantLogoIsShownOnlyWhenAllowedAndAPicture) {
  const QString folder = CustomerLogo::Folder("10086");
  ASSERT_FALSE(folder.isEmpty());
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString path = folder + "/" + CustomerLogo::FileName(CustomerLogo::kPicture, 0);
  QImage red(50, 50, QImage::Format_ARGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(path, "PNG"));
  EXPECT_TRUE(CustomerLogo::LoadCustom(CustomerLogo::kPicture, 1.0, "10086").isNull());
  SetSettingInt("SupportCustomLogo", 1);
  const QImage shown = CustomerLogo::LoadCustom(CustomerLogo::kPicture, 1.0, "10086");
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.pixelColor(25, 25), QColor(Qt::red));
  // Not a picture: the built-in logo instead.
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("<html>not a png</html>");
  file.close();
  EXPECT_TRUE(CustomerLogo::LoadCustom(CustomerLogo::kPicture, 1.0, "10086").isNull());
}

TEST_F(MainPiecesTest, LogLinesReachTheLogPageWithTheirLevel) {
  CMainDlg window(nullptr, false);
  window.show();
  auto* list = window.findChild<CSuperListCtrl*>(QString::number(CMainDlg::kLogList));
  ASSERT_TRUE(list);
  WriteLog("A line for the list", kLogInfo);
  WriteLog("A failure for the list", kLogError);
  auto row_of = [&](const QString& text) {
    for (int row = 0; row < list->count(); ++row)
      if (list->item(row)->text().endsWith(text)) return row;
    return -1;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return row_of("A failure for the list") >= 0; }, 5000));
  const int info = row_of("A line for the list");
  const int error = row_of("A failure for the list");
  ASSERT_GE(info, 0);
  EXPECT_LT(info, error);
  EXPECT_EQ(list->LineStatus(info), 0);
  EXPECT_EQ(list->LineStatus(error), 2);
}

// "View All" brings the file's recent lines in time order; the next visit of the page cuts the
// list back to as many lines as it held, keeps what came later, and drops lines over 15 days old.
TEST_F(MainPiecesTest, ViewAllIsCutBackOnTheNextVisit) {
  {
    // An earlier run: its lines are in the file only.
    CMainDlg earlier(nullptr, false);
    for (int i = 0; i < 6; ++i) WriteLog("Earlier line " + std::to_string(i), kLogInfo);
    testing::ProcessEvents();
  }
  CMainDlg window(nullptr, false);
  window.show();
  auto* list = window.findChild<CSuperListCtrl*>(QString::number(CMainDlg::kLogList));
  ASSERT_TRUE(list);
  WriteLog("Line one", kLogInfo);
  WriteLog("Line two", kLogInfo);
  window.Sink()->Post(kWmLogLine, 0, 0, "2020-01-01 00:00:00 [INFO] Too old for the page");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return list->count() > 0 &&
               list->item(list->count() - 1)->text().endsWith("old for the page");
      },
      5000));
  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::number(CMainDlg::kNavLog)),
                    Qt::LeftButton);
  const int held = list->count();
  EXPECT_FALSE(list->item(held - 1)->text().contains("Too old"));  // dropped on the visit

  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::number(CMainDlg::kViewAll)),
                    Qt::LeftButton);
  auto row_of = [&](const QString& text) {
    for (int row = 0; row < list->count(); ++row)
      if (list->item(row)->text().endsWith(text)) return row;
    return -1;
  };
  ASSERT_GE(row_of("Earlier line 1"), 0);  // the file's first line takes no part
  EXPECT_LT(row_of("Earlier line 1"), row_of("Earlier line 5"));  // oldest first
  EXPECT_LT(row_of("Earlier line 5"), row_of("Line two"));
  EXPECT_GT(list->count(), held);
  WriteLog("Line three", kLogInfo);
  ASSERT_TRUE(QTest::qWaitFor([&] { return row_of("Line three") >= 0; }, 5000));

  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::number(CMainDlg::kNavHome)),
                    Qt::LeftButton);
  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::number(CMainDlg::kNavLog)),
                    Qt::LeftButton);
  EXPECT_EQ(list->count(), held + 1);
  EXPECT_TRUE(list->item(list->count() - 1)->text().endsWith("Line three"));
  EXPECT_TRUE(list->item(list->count() - 2)->text().endsWith("Line two"));
}

}  // namespace
}  // namespace veltrano::ui
