/*
 * Paints a rounded black fill at alpha kAlpha over the owner's whole rectangle. The owner's size
 * is read only at construction and on each show, and raise() keeps it above siblings added later.
 */
#include "ui/prompts/CLayerDlg.h"

#include <QPainter>
#include <QPainterPath>

namespace veltrano::ui {

namespace {

constexpr double kCornerRadius = 3;  // device pixels (a 6 x 6 corner ellipse)

}  // namespace

CLayerDlg::CLayerDlg(QWidget* owner) : QWidget(owner) {
  setObjectName(QStringLiteral("overlay"));
  setAttribute(Qt::WA_TranslucentBackground);
  FollowOwner();
  hide();
}

void CLayerDlg::FollowOwner() {
  if (QWidget* owner = parentWidget()) setGeometry(owner->rect());
}

void CLayerDlg::showEvent(QShowEvent* event) {
  FollowOwner();
  raise();
  QWidget::showEvent(event);
}

void CLayerDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The radius is given in device pixels: at ratio 2 it is 1.5 independent pixels, which is still
  // 3 on screen.
  const double radius = kCornerRadius / devicePixelRatioF();
  QPainterPath region;
  region.addRoundedRect(QRectF(rect()), radius, radius);
  painter.fillPath(region, QColor(0, 0, 0, kAlpha));
}

}  // namespace veltrano::ui
