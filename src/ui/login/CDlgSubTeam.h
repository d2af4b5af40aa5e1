// Login page 9: the DingTalk organisations of the tenant, one button each in the order of the
// sign-in configuration; a long name is shortened and its button tells the full name as a
// tooltip. Choosing one starts the DingTalk sign-in with it. While the browser sign-in runs the
// buttons give way to a spinner. The list scrolls when it is taller than the page.
#pragma once

#include <QMap>
#include <QString>
#include <QVector>
#include <QWidget>

#include "auth/AuthConfig.h"

class QLabel;
class QScrollArea;

namespace veltrano::ui {

class CImageButton;
class CRotateStatic;

class CDlgSubTeam : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 600;
  static constexpr int kFirstButton = 10000;
  static constexpr int kLastButton = 10100;
  enum Control : int { kLoadingPicture = 1153, kLoadingText = 1154 };

  explicit CDlgSubTeam(QWidget* parent);

  // Rebuilds the buttons from `configs` (at most 101) and scrolls back to the top.
  void Fill(const std::vector<DingTalkConfig>& configs);
  void ResetScroll();
  void SetButtonsEnabled(bool enabled);
  void SetLoading(bool loading);
  bool Loading() const { return loading_; }
  // The caption of an organisation's button (shortened past 30 columns).
  static QString Caption(const std::string& name);
  QVector<CImageButton*> Buttons() const { return buttons_; }
  QScrollArea* ScrollArea() const { return scroll_; }

 signals:
  void organizationChosen(const QString& organization_id);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class LoginGallery;  // shows the page in its states
  void LayOut();
  void OnChosen(int command_id);

  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  QVector<CImageButton*> buttons_;
  QMap<int, QString> organization_ids_;
  CRotateStatic* spinner_ = nullptr;
  QLabel* loading_text_ = nullptr;
  bool loading_ = false;
};

}  // namespace veltrano::ui
