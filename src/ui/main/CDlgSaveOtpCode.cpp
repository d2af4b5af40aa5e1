/*
 * Builds the fixed 400x290 dialog for the authenticator recovery code: an icon, a title, an
 * explanation, the code in a bold fixed-width font and a single OK button. The constructor also
 * measures the code with the same font and stores the frame rectangle that PaintForeground draws
 * as a rounded box behind the text. done puts the code on the clipboard before letting the base
 * class close on OK.
 */
#include "ui/main/CDlgSaveOtpCode.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>

#include "foundation/Logging.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CVCenterStatic.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/CNrdException.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 290;
// One picture ID per display scale, handed to LoadScaled, which picks the one for the current
// device pixel ratio.
constexpr int kIconIds[5] = {5168, 5169, 5170, 5171, 5172};

// The dialog font with its family swapped for a fixed-width one, so each character of the code
// takes the same width.
QFont CodeFont() {
  QFont font = UiFont(FontFace::kDialog, 20, true);
  font.setFamily(QStringLiteral("Liberation Mono"));
  return font;
}

}  // namespace

CDlgSaveOtpCode::CDlgSaveOtpCode(const QString& code, QWidget* parent)
    : CMessageDlgBase(kTemplateId, kCaptionWindowIcon, QSize(kWidth, kHeight), parent, false),
      code_(code) {
  auto* icon = new QLabel(this);
  icon->setObjectName(QString::number(kIcon));
  icon->setGeometry((kWidth - 40) / 2, 22, 40, 40);
  icon->setScaledContents(true);
  try {
    icon->setPixmap(CImageResource::ForScale(
        CImageResource::LoadScaled(kIconIds, devicePixelRatioF()), devicePixelRatioF()));
  } catch (const CNrdException& error) {
    LogToolkitError(error, "Recovery code icon");
  }
  QFont title = DialogFont(16, 18);
  title.setWeight(QFont::DemiBold);
  AddText(kTitle, UiText(1329), QRect(30, 70, kWidth - 60, 28), title, colors::kDarkText);
  AddText(kText, UiText(1330), QRect(30, 100, kWidth - 60, 56), DialogFont(13, 15),
          QColor(127, 143, 164));
  CVCenterStatic* code_text =
      AddText(kCode, code, QRect(30, 170, kWidth - 60, 30), CodeFont(), colors::kDarkText);
  // Measured with the same font as the code text: the width is centred in the 400 window and the
  // height in the 30-high row at y 170. Example: an advance of 200 and a height of 24 give text
  // (100, 173, 200, 24) and frame (96, 168, 208, 34).
  const QFontMetrics metrics(CodeFont());
  const int text_width = metrics.horizontalAdvance(code);
  const QRect text_rect((kWidth - text_width) / 2, 170 + (30 - metrics.height()) / 2, text_width,
                        metrics.height());
  code_frame_ = text_rect.adjusted(-4, -5, 4, 5);
  (void)code_text;
  // The 160-wide button is centred: x = (400 - 160) / 2 = 120.
  AddButton(kResultOk, UiText(1331), QRect((kWidth - 160) / 2, 226, 160, 38), DialogFont(14, 16))
      ->ApplyPrimaryLook(3);
}

void CDlgSaveOtpCode::PaintForeground(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colors::kFrame, 1));
  painter.setBrush(colors::kLightBackground);
  // The half-pixel inset keeps the antialiased 1-pixel pen inside code_frame_ instead of
  // straddling its edge.
  painter.drawRoundedRect(QRectF(code_frame_).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

// Results other than OK close at once; OK with no clipboard logs and returns without calling the
// base done.
void CDlgSaveOtpCode::done(int result) {
  if (result == kResultOk) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
      WriteLog("Can not open the Clipboard, error code=0", kLogError);
      return;  // stays open: the code is not saved anywhere else
    }
    clipboard->setText(code_ + QStringLiteral("\n"));
  }
  CMessageDlgBase::done(result);
}

}  // namespace veltrano::ui
