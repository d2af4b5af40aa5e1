// The network check's result window (rows by result bits, at every scale and in both languages)
// and the fix prompt (text per code; OK on the TLS code turns TLS 1.2 back on for the client).
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QTest>

#include "ScopedPlatform.h"
#include "UiTestSupport.h"
#include "foundation/FormatText.h"
#include "foundation/NumberedTexts.h"
#include "foundation/SettingsStore.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/prompts/CCheckResultDlg.h"
#include "ui/prompts/CDlgFixAuto.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {
namespace {

// Loose channel bounds, so a shaded pixel still counts; a pixel that matches neither colour fails
// both checks.
bool Green(QRgb c) { return qGreen(c) > 150 && qRed(c) < 160 && qBlue(c) < 150; }
bool Red(QRgb c) { return qRed(c) > 200 && qGreen(c) < 120; }

// Where a row's picture shows its state colour (left of its mark), in device pixels.
QRgb RowColour(const QImage& image, int row) {
  // Logical coordinates are scaled by the image's device pixel ratio; at ratio 1.5, row 1 (logical
  // y 86) is sampled at pixel (28, 129).
  const double dpr = image.devicePixelRatio();
  return image.pixel(static_cast<int>(19 * dpr), static_cast<int>((58 + 28 * row) * dpr));
}

TEST(ScaledCheckResultTest, RowsShowTheirStateAndTheTextsFitInBothLanguages) {
  // Each language id is paired with its message module, so the measured texts come from the
  // matching language.
  for (const auto& [language, module] : {std::pair{1033, "en"}, std::pair{2052, "zh"}}) {
    SetUiLanguage(language);
    ASSERT_TRUE(SelectMessageModule(module));
    // Bit 1 drives row 0 and bit 16 drives row 1: 0 makes both rows red, 17 makes both green, 1
    // and 16 make one of each.
    for (const uint64_t bits : {0u, 1u, 16u, 17u}) {
      SCOPED_TRACE(std::string(module) + " " + std::to_string(bits));
      QWidget owner;
      owner.resize(720, 480);
      owner.show();
      CCheckResultDlg* dialog = CCheckResultDlg::Show(&owner, bits);
      ASSERT_NE(dialog, nullptr);
      // The dialog sits at the same spot inside a 720-wide owner for every language and every bit
      // set.
      EXPECT_EQ(dialog->pos(), QPoint(183, 10));
      EXPECT_LE(dialog->geometry().right(), owner.width());
      const QImage image = testing::Render(dialog);
      EXPECT_TRUE((bits & 1) ? Green(RowColour(image, 0)) : Red(RowColour(image, 0)));
      EXPECT_TRUE((bits & 16) ? Green(RowColour(image, 1)) : Red(RowColour(image, 1)));
      for (int id :
           {CCheckResultDlg::kTitle, CCheckResultDlg::kNetworkText, CCheckResultDlg::kUploadText}) {
        CVCenterStatic* text = dialog->TextControl(id);
        ASSERT_NE(text, nullptr);
        EXPECT_FALSE(text->text().isEmpty()) << id;
        // Measured in the control's own font, each text must fit the control's width, so it stays
        // on one line.
        EXPECT_LE(QFontMetrics(text->font()).horizontalAdvance(text->text()), text->width())
            << id;  // one line, not clipped
      }
    }
  }
  // English is restored so later tests do not start in Chinese.
  SetUiLanguage(1033);
}

class FixPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUiLanguage(1033);
    ASSERT_TRUE(SelectMessageModule("en"));
  }
  static QString Shown(const CDlgFixAuto& prompt) {
    return prompt.TextControl(CDlgFixAuto::kText)->text();
  }
  testing::IsolatedFoundation world_;
};

TEST_F(FixPromptTest, EachCodeShowsItsText) {
  const auto with_code = [](uint32_t code) {
    // Codes without a text of their own fall back to numbered text 1121, formatted with the code
    // itself.
    return QString::fromStdString(FormatText(*LoadNumberedText(1121), {code}));
  };
  const std::pair<uint32_t, QString> cases[] = {
      {12031, UiText(1376)},   {13, UiText(1610)},        {4320, UiText(1644)},
      {1062, with_code(1062)}, {12029, with_code(12029)},
  };
  for (const auto& [code, text] : cases) {
    CDlgFixAuto prompt(code);
    EXPECT_EQ(Shown(prompt), text) << code;
  }
}

TEST_F(FixPromptTest, OkOnTheTlsCodeTurnsTls12OnOnlyWhenItWasOff) {
  struct Case {
    uint32_t code;
    const char* before;
    int button;
    bool changed;
    const char* after;
  };
  // Only OK on code 12031 with the minimum at 1.3 rewrites the setting to 1.2; Changed() reports
  // exactly that case.
  const Case cases[] = {
      {12031, "1.3", CMessageDlgBase::kResultOk, true, "1.2"},
      {12031, "1.2", CMessageDlgBase::kResultOk, false, "1.2"},  // nothing to change
      {12031, "1.3", CMessageDlgBase::kResultCancel, false, "1.3"},
      {13, "1.3", CMessageDlgBase::kResultOk, false, "1.3"},  // the caller fixes other codes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.before + " " + std::to_string(c.button));
    ASSERT_TRUE(SetSettingPlainString("TlsMinimumVersion", c.before));
    CDlgFixAuto prompt(c.code);
    int result = 0;
    // Result stays 0 unless finished fires; the expectation relies on each button's constant being
    // the dialog's result code.
    QObject::connect(&prompt, &QDialog::finished, [&](int r) { result = r; });
    // open() returns at once, unlike exec(), so the click below can reach the dialog.
    prompt.open();
    QTest::mouseClick(prompt.Button(c.button), Qt::LeftButton);
    EXPECT_EQ(result, c.button);
    EXPECT_EQ(prompt.Changed(), c.changed);
    EXPECT_EQ(GetSettingPlainString("TlsMinimumVersion"), c.after);
  }
}

}  // namespace
}  // namespace veltrano::ui
