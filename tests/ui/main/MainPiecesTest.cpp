// The main window's pieces that need no session: the rate formula, the autostart entry through
// the settings page's check box, and the tray tip.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <fstream>
#include <sstream>

#include "ScopedPlatform.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "foundation/NumberedTexts.h"
#include "ui/controls/CCustomCheckbox.h"
#include "ui/controls/CImageButton.h"
#include "ui/main/AutostartEntry.h"
#include "ui/main/CMainDlg.h"
#include "ui/main/CMainTray.h"
#include "ui/main/CSubDlgSetting.h"
#include "ui/main/TrafficRates.h"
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

}  // namespace
}  // namespace veltrano::ui
