/*
 * Shows a network check's result as a skinned child window of its owner. Show() closes the owner's
 * current dialog, builds a new one from the result bits and puts it in the owner's PromptSlot
 * under a single key, which is how Current() and CloseCurrent() find it. done() and the destructor
 * both pass the dialog itself to PromptSlot::Clear, and done() deletes the dialog later. Build()
 * sizes the window to its widest text, and PaintForeground() draws the separator and the two
 * pictures.
 */
#include "ui/prompts/CCheckResultDlg.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "ui/controls/CVCenterStatic.h"
#include "ui/prompts/PromptSlot.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/CNrdException.h"
#include "ui/skin/UiStyle.h"

namespace veltrano::ui {

namespace {

constexpr char kSlot[] = "veltrano-check-result";

// Each row's picture comes from one of these two sets, chosen by whether that row's result is
// good.
constexpr int kGoodPictures[5] = {5141, 5142, 5143, 5144, 5145};
constexpr int kBadPictures[5] = {5163, 5164, 5165, 5166, 5167};

// For example, result bits of 17 mark both rows good, while 16 marks only the upload row good.
constexpr uint64_t kReachableBit = 1;
constexpr uint64_t kAcceptedBit = 16;

// Layout (independent pixels): title line, then two rows of a picture and a text.
constexpr int kMargin = 16;
constexpr int kTitleTop = 10;
constexpr int kTitleHeight = 26;
constexpr int kRowTop = 44;
constexpr int kRowHeight = 28;
constexpr int kPictureSide = 20;
// kTextLeft = 16 + 20 + 10 = 46, so a row's text starts 10 pixels to the right of its picture.
constexpr int kTextLeft = kMargin + kPictureSide + 10;
constexpr int kMinWidth = 240;

}  // namespace

CCheckResultDlg::CCheckResultDlg(QWidget* owner, uint64_t result_bits)
    : CSkinDialog(kTemplateId, kSkinForm, 0, owner, true), bits_(result_bits) {
  SetDraggable(false);
  setObjectName(QString::number(kTemplateId));
  Build();
  // The dialog stays hidden until Show() has placed it and set up its skin.
  hide();
}

CCheckResultDlg::~CCheckResultDlg() {
  if (parentWidget()) PromptSlot::Clear(parentWidget(), kSlot, this);
}

CCheckResultDlg* CCheckResultDlg::Show(QWidget* owner, uint64_t result_bits) {
  if (!owner) return nullptr;
  // The old dialog is closed before the new one is put in the slot, so the slot ends up holding
  // the new one.
  CloseCurrent(owner);
  auto* dialog = new CCheckResultDlg(owner, result_bits);
  PromptSlot::Put(owner, kSlot, dialog);
  // The position is in the owner's coordinates: (183, 10).
  dialog->move(kLeft, kTop);
  dialog->InitSkin();
  dialog->show();
  dialog->raise();
  return dialog;
}

CCheckResultDlg* CCheckResultDlg::Current(const QWidget* owner) {
  return qobject_cast<CCheckResultDlg*>(PromptSlot::Get(owner, kSlot));
}

void CCheckResultDlg::CloseCurrent(QWidget* owner) {
  // reject() goes through done(), which empties the slot and deletes the dialog later.
  if (CCheckResultDlg* dialog = Current(owner)) dialog->reject();
}

bool CCheckResultDlg::NetworkGood() const { return (bits_ & kReachableBit) != 0; }

bool CCheckResultDlg::UploadGood() const { return (bits_ & kAcceptedBit) != 0; }

CVCenterStatic* CCheckResultDlg::TextControl(int id) const {
  return findChild<CVCenterStatic*>(QString::number(id));
}

void CCheckResultDlg::Build() {
  QFont title_font = DialogFont(14, 17);
  title_font.setBold(true);
  const QFont row_font = DialogFont(13, 16);
  auto* title = new CVCenterStatic(UiText(578), this);
  title->setObjectName(QString::number(kTitle));
  title->setFont(title_font);
  title->text_color = colors::kDarkText;

  const struct {
    int picture_id;
    int text_id;
    bool good;
    uint32_t good_text;
    uint32_t bad_text;
  } rows[2] = {{kNetworkPicture, kNetworkText, NetworkGood(), 227, 229},
               {kUploadPicture, kUploadText, UploadGood(), 228, 231}};

  const QFontMetrics metrics(row_font);
  // The title starts at kMargin, but the width formula adds kTextLeft, so the 30-pixel difference
  // is taken off first. For example, a 200-wide title gives 170, and then max(240, 46 + 170 + 16 +
  // 4) = 240.
  int widest = QFontMetrics(title_font).horizontalAdvance(title->text()) - (kTextLeft - kMargin);
  CVCenterStatic* texts[2] = {};
  const double scale = devicePixelRatioF();
  for (int i = 0; i < 2; ++i) {
    auto* text =
        new CVCenterStatic(UiText(rows[i].good ? rows[i].good_text : rows[i].bad_text), this);
    text->setObjectName(QString::number(rows[i].text_id));
    text->setFont(row_font);
    text->text_color = rows[i].good ? colors::kDarkText : colors::kError;
    widest = std::max(widest, metrics.horizontalAdvance(text->text()));
    texts[i] = text;
    // A missing picture is only logged. The row still shows its text, and painting skips the null
    // pixmap.
    try {
      const QImage image =
          CImageResource::LoadScaled(rows[i].good ? kGoodPictures : kBadPictures, scale);
      pictures_[i] = CImageResource::ForScale(image, scale);
    } catch (const CNrdException& error) {
      LogToolkitError(error, "Check result picture");
    }
    // The picture is centred in its row: row 0 puts it at y 44 + 4 = 48.
    picture_rects_[i] = QRect(kMargin, kRowTop + i * kRowHeight + (kRowHeight - kPictureSide) / 2,
                              kPictureSide, kPictureSide);
  }
  const int width = std::max(kMinWidth, kTextLeft + widest + kMargin + 4);
  // The height is 44 + 2 * 28 + 10 = 110.
  const int height = kRowTop + 2 * kRowHeight + 10;
  setFixedSize(width, height);
  title->setGeometry(kMargin, kTitleTop, width - 2 * kMargin, kTitleHeight);
  for (int i = 0; i < 2; ++i)
    texts[i]->setGeometry(kTextLeft, kRowTop + i * kRowHeight, width - kTextLeft - kMargin,
                          kRowHeight);
}

void CCheckResultDlg::done(int result) {
  // A second call to done() returns here, so the slot is cleared, the base's done() runs and the
  // deletion is scheduled only once.
  if (closed_) return;
  closed_ = true;
  if (parentWidget()) PromptSlot::Clear(parentWidget(), kSlot, this);
  CSkinDialog::done(result);
  deleteLater();
}

void CCheckResultDlg::PaintForeground(QPainter& painter) {
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const double px = 1.0 / devicePixelRatioF();
  // A hairline between the title and the rows.
  painter.setPen(QPen(colors::kFrame, px));
  // The line sits 4 pixels above the rows, shifted half a device pixel so the hairline falls on
  // one pixel row.
  const double y = kRowTop - 4 + 0.5 * px;
  painter.drawLine(QPointF(kMargin, y), QPointF(width() - kMargin, y));
  for (int i = 0; i < 2; ++i)
    if (!pictures_[i].isNull()) painter.drawPixmap(picture_rects_[i], pictures_[i]);
  painter.restore();
}

}  // namespace veltrano::ui
