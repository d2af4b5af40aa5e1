// The main window's pieces that need no session: the rate formula, the autostart entry through
// the settings page's check box, and the tray tip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <fstream>
#include <optional>
#include <sstream>

#include "ScopedPlatform.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "auth/PrivacyVersion.h"
#include "engine/EngineState.h"
#include "foundation/Logging.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "platform/Browser.h"
#include "platform/ProcessLauncher.h"
#include "session/EngineMessages.h"
#include "ui/controls/CCustomCheckbox.h"
#include "ui/controls/CHyperlink.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/CSuperListCtrl.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/main/AutostartEntry.h"
#include "ui/main/CMainDlg.h"
#include "ui/main/CMainTray.h"
#include "ui/main/CSubDlgSetting.h"
#include "ui/main/FailureTexts.h"
#include "ui/main/TrafficRates.h"
#include "ui/prompts/CCDlgSwitchAccount.h"
#include "ui/prompts/CDlgStopPrompt.h"
#include "ui/prompts/CDlgTopPrompt.h"
#include "ui/skin/CCaptionButton.h"
#include "ui/skin/CustomerLogo.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {
namespace {

// Three samples at 5000, 7000 and 9000 ms trace the smoothing: the second sent 8000 bytes in 2 s,
// 32000 bit/s, and an eighth of it gives 4000; the third again has 32000 bit/s, so 32000/8 +
// 4000*7/8 = 4000 + 3500 = 7500.
TEST(TrafficRatesTest, SamplesBecomeSmoothedBitRates) {
  TrafficHistory h;
  // A sample needs two comma-separated numbers; one number or a non-numeric field is ignored.
  EXPECT_EQ(AddTrafficSample(h, "1000", 5000), SampleResult::kIgnored);
  EXPECT_EQ(AddTrafficSample(h, "1000,x", 5000), SampleResult::kIgnored);
  // Ignored samples leave the time of the last sample at 0, so they do not start a history to
  // compare with.
  EXPECT_EQ(h.last_ms, 0);
  // The first sample has nothing to compare with.
  EXPECT_EQ(AddTrafficSample(h, "1000,2000", 5000), SampleResult::kReset);
  // Two seconds later: 8000 bytes sent = 32000 bit/s, smoothed to an eighth.
  EXPECT_EQ(AddTrafficSample(h, "9000,2000", 7000), SampleResult::kRates);
  // Received stayed at 2000 bytes, so nothing is added on that side.
  EXPECT_EQ(h.smoothed_sent, 4000u);
  EXPECT_EQ(h.smoothed_received, 0u);
  // Received falls from 2000 to 1000 here, which the next check treats as no traffic.
  EXPECT_EQ(AddTrafficSample(h, "17000,1000", 9000), SampleResult::kRates);
  EXPECT_EQ(h.smoothed_sent, 4000u + 4000u * 7 / 8);
  EXPECT_EQ(h.smoothed_received, 0u);  // a counter going back counts as nothing
  // Less than a second after the last sample: shown as 0.0 and the smoothing starts again.
  EXPECT_EQ(AddTrafficSample(h, "18000,1000", 9999), SampleResult::kReset);
  // 9999 - 9000 = 999 ms is under the one-second limit, so the reset also zeroes the smoothed sent
  // rate.
  EXPECT_EQ(h.smoothed_sent, 0u);
}

// The whole path is wrapped in double quotes, so the space needs nothing; each $ and " inside gets
// two backslashes in front of it.
TEST(AutostartEntryTest, ExecQuotesThePath) {
  EXPECT_EQ(AutostartEntry::QuoteExec("/usr/bin/veltrano"), "\"/usr/bin/veltrano\"");
  // The literal decodes to "/opt/my app/velt\\$\\"x", which is two backslashes before the $ and
  // before the inner quote.
  EXPECT_EQ(AutostartEntry::QuoteExec("/opt/my app/velt$\"x"), "\"/opt/my app/velt\\\\$\\\\\"x\"");
}

// Only the last path component survives, split at / or \; it is refused (empty result) if it is
// "..", starts with a dot, is not .png, holds a space, or is empty after a trailing slash.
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
  // The picture kind with index 2 is named logo2x.png.
  EXPECT_EQ(CustomerLogo::FileName(CustomerLogo::kText, 2), "logo2x.png");
  // A customer id containing ".." gives no folder at all, so no file can be placed outside it.
  EXPECT_EQ(CustomerLogo::Folder("10086/../x"), "");
}

// Text 219 is followed by what is known of the code; without anything known it ends at the code,
// in both languages (the Chinese text ends in a full-width colon).
TEST(FailureTextsTest, NoDanglingColonInEitherLanguage) {
  // One language and message module, the detail known for code 42, and the full text expected for
  // that pair.
  struct Case {
    uint32_t language;
    const char* module;
    std::string detail;
    QString shown;
  };
  const Case cases[] = {
      {1033, "en", "", "Connection failed (error code 42)"},
      {1033, "en", "The service has not been started",
       "Connection failed (error code 42): The service has not been started"},
      {2052, "zh", "", QStringLiteral("连接失败（错误码 42）")},
      {2052, "zh", "服务尚未启动", QStringLiteral("连接失败（错误码 42）：服务尚未启动")},
  };
  // Each case switches both the language and the message module before formatting, so every text
  // comes from the module being tested.
  for (const Case& c : cases) {
    SetUiLanguage(c.language);
    SelectMessageModule(c.module);
    EXPECT_EQ(FailureWithDetail(42, c.detail), c.shown) << c.module << " " << c.detail;
  }
  // English is restored for the checks below and for any test that runs after this one.
  SetUiLanguage(1033);
  SelectMessageModule("en");
  // With no detail from the server, the text carries a description of its own and the flag is set;
  // with the server's own text, that text is returned as it is and the flag is left clear.
  bool counted = false;
  EXPECT_EQ(GenericFailureText(12029, "", &counted),
            "Connection failed (error code 12029): A connection with the server could not be "
            "established");
  EXPECT_TRUE(counted);
  counted = false;
  EXPECT_EQ(GenericFailureText(12029, "2001 The server said so", &counted),
            "2001 The server said so");
  EXPECT_FALSE(counted);
}

// Points XDG_CONFIG_HOME at a temporary folder so the autostart entry is written and removed
// there, and puts the old value back afterwards.
class MainPiecesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty saved_ means the variable was absent, and TearDown then unsets it.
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

// The same world for the tests that run once per display scale.
class ScaledSettingsPageTest : public MainPiecesTest {};

// The check box is driven by clicks on the settings page, and the result is checked through the
// file on disk and through AutostartEntry.
TEST_F(MainPiecesTest, TheAutostartBoxWritesReadsBackAndRemovesTheEntry) {
  CMainDlg window(nullptr, false);
  window.show();
  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::number(CMainDlg::kNavSettings)),
                    Qt::LeftButton);
  ASSERT_EQ(window.CurrentPage(), CMainDlg::kPageSettings);
  auto* box = window.findChild<CCustomCheckbox*>(QString::number(CSubDlgSetting::kAutostartCheck));
  ASSERT_TRUE(box && box->isVisible());
  EXPECT_FALSE(box->isChecked());
  // The entry's path is the redirected config folder plus autostart/ZORVIK.desktop, which the next
  // check confirms.
  const std::string path = dir_.path() + "/autostart/ZORVIK.desktop";
  EXPECT_EQ(AutostartEntry::Path(), path);

  // The file is read at once after the click, so writing it must be done before the click's
  // handling returns.
  QTest::mouseClick(box, Qt::LeftButton);
  std::ifstream in(path);
  ASSERT_TRUE(in.good());
  std::stringstream text;
  text << in.rdbuf();
  // The Exec line holds the running test binary's own path, quoted, and ends the line.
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
  // The box is ticked again only because showing the page reads the entry back from the file.
  EXPECT_TRUE(box->isChecked());

  QTest::mouseClick(box, Qt::LeftButton);
  // A second click deletes the file rather than leaving a disabled entry.
  EXPECT_FALSE(std::ifstream(path).good());
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(AutostartEntry::IsOn());
}

// No system tray exists in the test session, so the close box has nowhere to hide the window and
// minimises it instead.
TEST_F(MainPiecesTest, WithoutATrayTheCloseBoxMinimisesAndTheTipFollowsTheState) {
  CMainDlg window(nullptr, false);
  window.show();
  ASSERT_FALSE(window.Tray()->Available());
  // The tip and the icon show the state from before any connect; the tip text pairs the product
  // name with a numbered text.
  EXPECT_EQ(window.Tray()->Tip(), "ZORVIK " + UiText(266));
  EXPECT_EQ(window.Tray()->IconId(), CMainTray::kIconWarning);
  QTest::mouseClick(window.CaptionButton(kCommandCancel), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.isMinimized(); }, 5000));
  EXPECT_TRUE(window.isVisible());
  // TipText is asked directly for state 4, without changing the window's state.
  EXPECT_EQ(CMainTray::TipText(4), "ZORVIK " + UiText(1106));
}

// Stands in for the process launcher: it keeps each launch's arguments, starts nothing, and
// reports 0.
class RelaunchRecorder : public platform::ProcessLauncher {
 public:
  std::string OwnExecutablePath() override { return "/opt/veltrano/bin/veltrano"; }
  int32_t Launch(const std::string& path, const std::vector<std::string>& arguments) override {
    launches.push_back(arguments);
    return 0;
  }
  std::vector<std::vector<std::string>> launches;
};

// A stored password is planted so that the switch can be seen to clear it.
TEST_F(MainPiecesTest, SwitchAccountEndsTheSessionAndRelaunchesWithLogout) {
  RelaunchRecorder launcher;
  testing::ScopedPlatform scope(platform::Platform{.process_launcher = &launcher});
  SetSettingString("Password", "********");
  CMainDlg window(nullptr, false);
  window.show();
  std::optional<int> ended;
  // ended stays empty until sessionEnded is emitted, and then keeps the reason it was given.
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
  // The cancelled prompt may still exist as a child, so the wait below picks the visible one among
  // all of them.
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
  // Ending the session can take up to 20 s.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended.has_value(); }, 20000));
  // The switch ends the session with reason 1 and relaunches once with only the "-logout"
  // argument.
  EXPECT_EQ(*ended, 1);
  ASSERT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(launcher.launches[0], std::vector<std::string>{"-logout"});
  EXPECT_EQ(GetSettingString("Password"), "");
}

// The logo is used only with SupportCustomLogo set and only when the file decodes as an image.
TEST_F(MainPiecesTest, ATenantLogoIsShownOnlyWhenAllowedAndAPicture) {
  const QString folder = CustomerLogo::Folder("10086");
  ASSERT_FALSE(folder.isEmpty());
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString path = folder + "/" + CustomerLogo::FileName(CustomerLogo::kPicture, 0);
  QImage red(50, 50, QImage::Format_ARGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(path, "PNG"));
  // The picture is in place, but without the setting nothing is loaded.
  EXPECT_TRUE(CustomerLogo::LoadCustom(CustomerLogo::kPicture, 1.0, "10086").isNull());
  SetSettingInt("SupportCustomLogo", 1);
  const QImage shown = CustomerLogo::LoadCustom(CustomerLogo::kPicture, 1.0, "10086");
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.pixelColor(25, 25), QColor(Qt::red));
  // Not a picture: the built-in logo instead.
  QFile file(path);
  // The same file is overwritten with bytes that are not an image; LoadCustom then gives a null
  // image, and the built-in logo is used.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("<html>not a png</html>");
  file.close();
  EXPECT_TRUE(CustomerLogo::LoadCustom(CustomerLogo::kPicture, 1.0, "10086").isNull());
}

// Lines written through WriteLog reach the list asynchronously, in the order they were written,
// each with a status for its level.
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
  // The error line is written last, so once it shows, the info line is already in the list.
  ASSERT_TRUE(QTest::qWaitFor([&] { return row_of("A failure for the list") >= 0; }, 5000));
  const int info = row_of("A line for the list");
  const int error = row_of("A failure for the list");
  ASSERT_GE(info, 0);
  EXPECT_LT(info, error);
  // In this list, status 0 marks an info line and 2 an error line.
  EXPECT_EQ(list->LineStatus(info), 0);
  EXPECT_EQ(list->LineStatus(error), 2);
}

// "View All" brings the file's recent lines in time order; the next visit of the page cuts the
// list back to as many lines as it held, keeps what came later, and drops lines over 15 days old.
TEST_F(MainPiecesTest, ViewAllIsCutBackOnTheNextVisit) {
  {
    // An earlier run: its lines are in the file only.
    CMainDlg earlier(nullptr, false);
    // A window from an earlier run writes six lines and is destroyed at the end of the block, so
    // these lines exist only in the log file.
    for (int i = 0; i < 6; ++i) WriteLog("Earlier line " + std::to_string(i), kLogInfo);
    testing::ProcessEvents();
  }
  CMainDlg window(nullptr, false);
  window.show();
  auto* list = window.findChild<CSuperListCtrl*>(QString::number(CMainDlg::kLogList));
  ASSERT_TRUE(list);
  WriteLog("Line one", kLogInfo);
  WriteLog("Line two", kLogInfo);
  // A line with a timestamp far in the past is posted straight to the window, to be dropped by the
  // age rule when the page is visited.
  window.Sink()->Post(kWmLogLine, 0, 0, "2020-01-01 00:00:00 [INFO] Too old for the page");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return list->count() > 0 &&
               list->item(list->count() - 1)->text().endsWith("old for the page");
      },
      5000));
  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::number(CMainDlg::kNavLog)),
                    Qt::LeftButton);
  // held is the list's size after that visit has already dropped the old line.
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
  // On the second visit the list is cut back to held lines, plus Line three, which came after
  // "View All".
  EXPECT_EQ(list->count(), held + 1);
  EXPECT_TRUE(list->item(list->count() - 1)->text().endsWith("Line three"));
  EXPECT_TRUE(list->item(list->count() - 2)->text().endsWith("Line two"));
}

// Stands in for the browser: it keeps each URL it is asked to open and reports success.
class RecordingBrowser : public platform::Browser {
 public:
  bool OpenUrl(const std::string& url, std::string*) override {
    urls.push_back(url);
    return true;
  }
  std::vector<std::string> urls;
};

// The about page links the maker's privacy policy and user agreement; the Chinese interface asks
// for the Chinese documents.
TEST_F(MainPiecesTest, TheAboutPageLinksThePolicyAndTheAgreement) {
  RecordingBrowser browser;
  testing::ScopedPlatform scope(platform::Platform{.browser = &browser});
  // A new window is built for each language so that its texts and link targets are made in that
  // language.
  for (const uint32_t language : {1033u, 2052u}) {
    SetUiLanguage(language);
    CMainDlg window(nullptr, false);
    window.show();
    // The settings caption button leads to the about page, not to the settings page.
    QTest::mouseClick(window.CaptionButton(kCommandSettings), Qt::LeftButton);
    ASSERT_EQ(window.CurrentPage(), CMainDlg::kPageAbout);
    auto* policy = window.findChild<CHyperlink*>(QString::number(CMainDlg::kPolicyLink));
    auto* agreement = window.findChild<CHyperlink*>(QString::number(CMainDlg::kAgreementLink));
    auto* joint = window.findChild<QLabel*>(QString::number(CMainDlg::kLinksJoint));
    auto* picture = window.findChild<QLabel*>(QString::number(CMainDlg::kLinksPicture));
    ASSERT_TRUE(policy && agreement && joint && picture);
    EXPECT_TRUE(policy->isVisible() && agreement->isVisible() && joint->isVisible());
    EXPECT_FALSE(picture->pixmap().isNull());
    EXPECT_EQ(policy->text(), UiText(1119));
    EXPECT_EQ(agreement->text(), UiText(1115));
    // One line: picture, policy, "and", agreement, without overlapping.
    EXPECT_LE(picture->geometry().right(), policy->x());
    EXPECT_LE(policy->geometry().right(), joint->x());
    EXPECT_LE(joint->geometry().right(), agreement->x());
    browser.urls.clear();
    QTest::mouseClick(policy, Qt::LeftButton);
    QTest::mouseClick(agreement, Qt::LeftButton);
    // Only the Chinese interface (2052) adds "?lang=zh" to both document URLs.
    const std::string suffix = language == 2052 ? "?lang=zh" : "";
    // The URLs are opened in click order: the policy first, then the agreement.
    EXPECT_EQ(browser.urls, (std::vector<std::string>{PrivacyPolicyUrl(), UserAgreementUrl()}));
    ASSERT_EQ(browser.urls.size(), 2u);
    EXPECT_TRUE(browser.urls[0].ends_with("/policy.html" + suffix)) << browser.urls[0];
    EXPECT_TRUE(browser.urls[1].ends_with("/user_agreement.html" + suffix)) << browser.urls[1];
  }
  // The language is put back to English for the tests that follow.
  SetUiLanguage(1033);
}

// Long entries wrap onto further rows (same colour, no dot) instead of being cut; NOTICE entries
// are green.
TEST_F(MainPiecesTest, LogEntriesWrapAndNoticesAreGreen) {
  CMainDlg window(nullptr, false);
  window.show();
  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::number(CMainDlg::kNavLog)),
                    Qt::LeftButton);
  auto* list = window.findChild<CSuperListCtrl*>(QString::number(CMainDlg::kLogList));
  ASSERT_TRUE(list);
  // Emptied first, so that only the two posted entries are in the list.
  list->clear();
  QString long_text;
  // Forty words, "word0" to "word39", separated by single spaces, with the trailing space trimmed.
  for (int i = 0; i < 40; ++i) long_text += QStringLiteral("word%1 ").arg(i);
  long_text = long_text.trimmed();
  const QString line = "2026-12-13 10:02:49 [ERROR] " + long_text;
  window.Sink()->Post(kWmLogLine, 0, 0, line.toStdString());
  window.Sink()->Post(kWmLogLine, 0, 0, "2026-12-13 10:02:50 [NOTICE] The datapath is back");
  const auto row_starting = [&](const QString& start) {
    for (int row = 0; row < list->count(); ++row)
      if (list->item(row)->text().startsWith(start)) return row;
    return -1;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return row_starting("2026-12-13 10:02:50") >= 0; }, 5000));
  const int first = row_starting("2026-12-13 10:02:49");
  const int notice = row_starting("2026-12-13 10:02:50");
  ASSERT_GE(first, 0);
  // The notice starts at least two rows after the error, so the error entry took two rows or more.
  ASSERT_GE(notice - first, 2) << "a line of 40 words fits no list";
  QStringList joined;
  const QFontMetrics metrics(list->font());
  // A row's usable width is the list's width less the x offset where the delegate starts drawing
  // text.
  const int room = list->width() - CSuperListDelegate::kTextX;
  for (int row = first; row < notice; ++row) {
    // The entry's first row keeps the error status 2; the rows it wraps onto use status 6.
    EXPECT_EQ(list->LineStatus(row), row == first ? 2 : 6) << row;
    EXPECT_LE(metrics.horizontalAdvance(list->item(row)->text()), room) << row;
    // No ellipsis character (U+2026) appears, so no row was cut short.
    EXPECT_FALSE(list->item(row)->text().contains(QChar(0x2026))) << row;
    joined << list->item(row)->text();
  }
  // Joining the rows with single spaces gives back the posted line, so each break falls on a space
  // and only that space is removed.
  EXPECT_EQ(joined.join(' '), line);  // nothing lost between the rows
  EXPECT_EQ(list->LineStatus(notice), 1);
}

// Smaller points of the main window: the home page's pictures; the traffic-control text in
// intranet mode also while not connected; the section arrows; the autostart box as the setting
// says; Enter on the settings page with the focus outside it; and the stall of the counters while
// a hidden stop prompt exists.
TEST_F(MainPiecesTest, HomePicturesIntranetTextArrowsAutostartEnterAndAHiddenPrompt) {
  // AutoStart is set while the redirected config folder holds no entry, so the box must follow the
  // setting.
  SetSettingInt("AutoStart", 1);
  CMainDlg window(nullptr, false);
  window.show();
  for (int id : {CMainDlg::kHomePicture, CMainDlg::kReceiveIcon, CMainDlg::kSendIcon,
                 CMainDlg::kDecoration}) {
    auto* picture = window.findChild<QLabel*>(QString::number(id));
    ASSERT_TRUE(picture) << id;
    EXPECT_TRUE(picture->isVisible()) << id;
    EXPECT_FALSE(picture->pixmap().isNull()) << id;
  }
  auto* clock = window.findChild<QLabel*>(QString::number(CMainDlg::kElapsedIcon));
  ASSERT_TRUE(clock);
  // The elapsed-time icon is hidden while not connected, yet its picture is already loaded.
  EXPECT_FALSE(clock->isVisible()) << "only while connected";
  EXPECT_FALSE(clock->pixmap().isNull());

  // Going to another page and back refreshes the home page, which then shows the traffic-control
  // text instead of the receive value.
  Engine().connection_mode = 3;
  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::number(CMainDlg::kNavLog)),
                    Qt::LeftButton);
  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::number(CMainDlg::kNavHome)),
                    Qt::LeftButton);
  auto* traffic_control = window.findChild<QLabel*>(QString::number(CMainDlg::kTrafficControlText));
  EXPECT_TRUE(traffic_control->isVisible());
  EXPECT_FALSE(window.findChild<QLabel*>(QString::number(CMainDlg::kReceiveValue))->isVisible());
  Engine().connection_mode = 0;

  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::number(CMainDlg::kNavSettings)),
                    Qt::LeftButton);
  auto* box = window.findChild<CCustomCheckbox*>(QString::number(CSubDlgSetting::kAutostartCheck));
  EXPECT_TRUE(box->isChecked()) << "the setting, not the entry";
  auto* header = window.findChild<CImageButton*>(QString::number(CSubDlgSetting::kPasswordHeader));
  ASSERT_TRUE(header);
  // Picks the arrow picture set for the display scale: below 1.4 gives 0, between 1.9 and 2.1
  // gives 1, anything else gives 2, so 1.5 gives 2 and 2.0 gives 1.
  const double scale = window.devicePixelRatioF();
  const int set = scale < 1.4 ? 0 : (scale > 1.9 && scale < 2.1) ? 1 : 2;
  EXPECT_EQ(header->IconCount(), 1);
  // The closed header shows arrow 311 plus the set; after the click that opens it, 314 plus the
  // set.
  EXPECT_EQ(header->property("arrow").toInt(), 311 + set);
  QTest::mouseClick(header, Qt::LeftButton);
  EXPECT_EQ(header->property("arrow").toInt(), 314 + set);

  // Enter with the focus on a navigation button presses the page's "Save".
  const QString texts[3] = {"a", "b", "c"};
  const int ids[3] = {CSubDlgSetting::kOldPassword, CSubDlgSetting::kNewPassword,
                      CSubDlgSetting::kConfirmPassword};
  // Three different texts go into the old, new and confirm fields, so the new password and its
  // confirmation do not match.
  for (int i = 0; i < 3; ++i)
    QTest::keyClicks(window.findChild<CImageEdit*>(QString::number(ids[i])), texts[i]);
  auto* nav = window.findChild<QAbstractButton*>(QString::number(CMainDlg::kNavSettings));
  nav->setFocus();
  // Return is pressed on a navigation button, outside the page, and still triggers the page's
  // Save.
  QTest::keyClick(nav, Qt::Key_Return);
  ASSERT_NE(CDlgTopPrompt::Current(&window), nullptr);
  EXPECT_EQ(CDlgTopPrompt::Current(&window)->TextControl()->text().remove('\n').toStdString(),
            LoadNumberedText(583).value_or("?"));  // the confirmation differs

  // A stall while reconnecting is shown once, and again while a quit prompt waits hidden.
  window.CloseMessageBar();
  // The first stall starts a reconnect, and the wait ends once the window reports that it is
  // reconnecting.
  window.Sink()->Post(kWmTunnelEvent, kTunnelCountersStalled, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.Reconnecting(); }, 5000));
  window.CloseMessageBar();
  // A second stall during that reconnect shows no bar.
  window.Sink()->Post(kWmTunnelEvent, kTunnelCountersStalled, 0);
  testing::ProcessEvents();
  EXPECT_EQ(CDlgTopPrompt::Current(&window), nullptr);
  // Once a quit prompt exists, even hidden, a stall shows the bar again, with text 1382.
  window.AskQuit();
  auto* quit = window.findChild<CDlgStopPrompt*>();
  ASSERT_TRUE(quit);
  quit->hide();
  window.Sink()->Post(kWmTunnelEvent, kTunnelCountersStalled, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return CDlgTopPrompt::Current(&window) != nullptr; }, 5000));
  EXPECT_EQ(CDlgTopPrompt::Current(&window)->TextControl()->text().remove('\n'),
            UiText(1382).remove('\n'));
  // The quit prompt is closed so that it does not outlive the test.
  quit->close();
}

// With every section open the page is taller than the window: each control can still be reached,
// by the keyboard (the page scrolls to the focus) and by the wheel (60 pixels a notch).
TEST_F(ScaledSettingsPageTest, EveryControlCanBeReachedByKeyboardAndWheel) {
  CMainDlg window(nullptr, false);
  window.show();
  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::number(CMainDlg::kNavSettings)),
                    Qt::LeftButton);
  CSubDlgSetting* page = window.SettingsPage();
  // Opening all three sections makes the page taller than its viewport.
  for (int id : {CSubDlgSetting::kAccountHeader, CSubDlgSetting::kPasswordHeader,
                 CSubDlgSetting::kDiagnosisHeader}) {
    auto* header = window.findChild<QAbstractButton*>(QString::number(id));
    ASSERT_TRUE(header);
    header->click();
  }
  testing::ProcessEvents();
  QScrollArea* area = page->ScrollArea();
  QScrollBar* bar = area->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the open sections are taller than the page";
  EXPECT_EQ(bar->value(), 0);
  // A control counts as shown only when its whole rectangle, mapped into the viewport, lies inside
  // the viewport.
  const auto shown = [&](QWidget* w) {
    const QRect where(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
    return area->viewport()->rect().contains(where);
  };
  auto* sign_out = window.findChild<QWidget*>(QString::number(CSubDlgSetting::kSignOut));
  auto* autostart = window.findChild<QWidget*>(QString::number(CSubDlgSetting::kAutostartCheck));
  ASSERT_TRUE(sign_out && autostart);
  EXPECT_FALSE(shown(sign_out));

  // The keyboard: Tab from the first header visits every control, each scrolled into view.
  auto* first = window.findChild<QWidget*>(QString::number(CSubDlgSetting::kAccountHeader));
  first->setFocus(Qt::TabFocusReason);
  QSet<QWidget*> visited;
  // Tabs at most 20 times, stops once the sign-out control has had the focus, and gives up if the
  // focus leaves the page.
  for (int i = 0; i < 20 && !visited.contains(sign_out); ++i) {
    // The window's focus: a real window system may not have made the window active.
    QWidget* focus = window.focusWidget();
    ASSERT_TRUE(focus);
    if (!page->isAncestorOf(focus)) break;
    // Events are processed so that scrolling to the new focus has taken effect before the check.
    testing::ProcessEvents();
    EXPECT_TRUE(shown(focus)) << focus->objectName().toStdString();
    visited.insert(focus);
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  EXPECT_TRUE(visited.contains(autostart));
  EXPECT_TRUE(visited.contains(sign_out));

  // The wheel: back to the top, then down notch by notch to the last control.
  bar->setValue(0);
  int notches = 0;
  // Sends wheel notches until the sign-out control is fully shown, at most 20 of them.
  while (!shown(sign_out) && notches < 20) {
    const QPoint at = area->viewport()->rect().center();
    // An angle delta of -120 is one notch of the wheel rolled towards the user, which scrolls
    // down.
    QWheelEvent wheel(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area->viewport(), &wheel);
    ++notches;
    // Each notch moves 60 pixels, capped at the bar's maximum: with a maximum of 150 the values
    // are 60, 120, then 150.
    EXPECT_EQ(bar->value(), std::min(bar->maximum(), 60 * notches));
  }
  EXPECT_TRUE(shown(sign_out));
  EXPECT_TRUE(shown(autostart));
}

}  // namespace
}  // namespace veltrano::ui
