// Gallery items of the custom controls, each in the states that matter.
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <chrono>

#include "platform/Platform.h"
#include "ui/controls/CChronometer.h"
#include "ui/controls/CCustomCheckbox.h"
#include "ui/controls/CGradientProgressCtrl.h"
#include "ui/controls/CHyperlink.h"
#include "ui/controls/CImageButton.h"
#include "ui/controls/CImageButtonAnim.h"
#include "ui/controls/CImageEdit.h"
#include "ui/controls/CRotateStatic.h"
#include "ui/controls/CSuperListCtrl.h"
#include "ui/controls/PlainText.h"
#include "ui/gallery/Gallery.h"
#include "ui/skin/CImageResource.h"
#include "ui/skin/UiStyle.h"
#include "ui/skin/UiTimers.h"

namespace veltrano::ui {

namespace {

// A white backdrop so transparent parts of a control show as they do in a dialog.
QWidget* Backdrop(const QSize& size, const QColor& color = Qt::white) {
  // A palette, not a style sheet: a sheet would reach the controls and paint over them.
  auto* backdrop = new QWidget;
  QPalette colours = backdrop->palette();
  colours.setColor(QPalette::Window, color);
  backdrop->setPalette(colours);
  // autoFillBackground makes the widget paint the palette's Window colour behind its children.
  backdrop->setAutoFillBackground(true);
  // The backdrop holds the focus, so edits show their unfocused look unless given it.
  backdrop->setFocusPolicy(Qt::StrongFocus);
  backdrop->setFocus();
  backdrop->resize(size);
  return backdrop;
}

// A 160 x 36 login button inset 10 px in a 180 x 56 backdrop. `setup` runs last, after geometry
// and font, and picks the look under test.
QWidget* Button(const std::function<void(CImageButton&)>& setup) {
  QWidget* backdrop = Backdrop({180, 56});
  auto* button = new CImageButton(QStringLiteral("Login"), backdrop, 1);
  button->setGeometry(10, 10, 160, 36);
  button->setFont(DialogFont(15, 17));
  setup(*button);
  return backdrop;
}

// English or Chinese, as the windows will say it.
QString Say(const char* english, const char* chinese) {
  // Both strings are UTF-8 literals; ChineseUi() picks one.
  return ChineseUi() ? QString::fromUtf8(chinese) : QString::fromUtf8(english);
}

QLabel* Caption(const QString& text, QWidget* parent, const QRect& geometry) {
  auto* label = new QLabel(text, parent);
  ShowAsPlainText(label);
  label->setFont(DialogFont(13, 14));
  // The colour goes through the palette, as Backdrop's background does, so no style sheet is
  // involved.
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, colors::kDarkText);
  label->setPalette(colours);
  label->setGeometry(geometry);
  return label;
}

// The primary button while a sign-in runs: the busy colour with the turning picture.
QWidget* Spinner(bool with_text) {
  // Same button size and place as Button, but a CImageButtonAnim in its signing-in state.
  QWidget* backdrop = Backdrop({180, 56});
  auto* button = new CImageButtonAnim(Say("Login...", "登录中..."), backdrop, 1);
  button->setGeometry(10, 10, 160, 36);
  button->setFont(DialogFont(15, 17));
  button->ApplyPrimaryLook();
  // The busy look swaps the gradient for the flat frame colour.
  button->gradient_fill = false;
  button->normal_color = colors::kFrame;
  button->SetPicture(
      CImageResource::LoadScaled(QStringLiteral("loadingsso"), button->devicePixelRatioF()));
  if (with_text) {
    button->draw_text = true;
    button->text_color = Qt::white;
    // With text, the caption starts 36 px in and the picture sits at x 110, to its right.
    button->text_offset = QPoint(36, 8);
    button->image_position = QPoint(110, 6);
  }
  button->SetAnimating(true);
  button->SetAngle(45);
  return backdrop;
}

// A 240 x 36 edit in a 260 x 56 backdrop. Refresh runs after `setup`, as in MakeFormEdit, once
// icons, cue and text are all set.
QWidget* Edit(const std::function<void(CImageEdit&)>& setup) {
  QWidget* backdrop = Backdrop({260, 56});
  auto* edit = new CImageEdit(backdrop, 1031);
  edit->setGeometry(10, 10, 240, 36);
  edit->setFont(DialogFont(14, 14));
  setup(*edit);
  edit->Refresh();
  return backdrop;
}

QWidget* Link(const std::function<void(CHyperlink&)>& setup) {
  // The backdrop's font is set before the link is created, so the link inherits it.
  QWidget* backdrop = Backdrop({200, 40});
  backdrop->setFont(DialogFont(13, 14));
  auto* link = new CHyperlink(Say("Forgot Password?", "忘记密码？"), backdrop, 1429);
  link->normal_color = colors::kAccent;
  link->hover_color = QColor(10, 167, 201);
  link->visited_color = QColor(127, 143, 164);
  link->setGeometry(0, 0, 200, 40);
  // FitToText follows setGeometry, so it starts from the 200 x 40 box; `setup` runs after both.
  link->FitToText(true, true);
  setup(*link);
  return backdrop;
}

}  // namespace

void AddControlsGalleryItems(QList<GalleryItem>& items) {
  // Each item is a group, a name and a function that builds the widget to show.
  items.append({"controls", "image-button-primary",
                [] { return Button([](CImageButton& b) { b.ApplyPrimaryLook(); }); }});
  // The disabled look is applied and the button really disabled, so both its paint and its state
  // are shown.
  items.append({"controls", "image-button-primary-disabled", [] {
                  return Button([](CImageButton& b) {
                    b.ApplyDisabledPrimaryLook();
                    b.setEnabled(false);
                  });
                }});
  items.append({"controls", "image-button-secondary",
                [] { return Button([](CImageButton& b) { b.ApplySecondaryLook(); }); }});
  items.append({"controls", "image-button-pressed", [] {
                  return Button([](CImageButton& b) {
                    b.ApplyPrimaryLook();
                    // Forces the pressed look without a mouse press.
                    b.forced_pressed_look = true;
                  });
                }});
  items.append({"controls", "image-button-badge", [] {
                  return Button([](CImageButton& b) {
                    b.ApplySecondaryLook();
                    b.badge_shown = true;
                    b.badge_diameter = 8;
                  });
                }});
  // Bottom-line mode with a gradient line starting at the primary start colour, and a text colour
  // set by hand.
  items.append({"controls", "image-button-bottom-line", [] {
                  return Button([](CImageButton& b) {
                    b.bottom_line_mode = true;
                    b.bottom_line_gradient = true;
                    b.bottom_gradient_start = colors::kPrimaryStart;
                    b.bottom_gradient_end = QColor(10, 167, 201);
                    b.custom_text_color = true;
                    b.text_color = colors::kDarkText;
                  });
                }});

  items.append({"controls", "image-button-anim", [] { return Spinner(false); }});
  items.append({"controls", "image-button-anim-text", [] { return Spinner(true); }});

  items.append({"controls", "rotate-static", [] {
                  QWidget* backdrop = Backdrop({120, 44});
                  int x = 10;
                  // Three spinners at 0, 90 and 200 degrees, 36 px apart, each sized to its
                  // picture.
                  for (int angle : {0, 90, 200}) {
                    auto* spinner = new CRotateStatic(backdrop);
                    spinner->SetPicture(CImageResource::LoadScaled(QStringLiteral("loadingsso"),
                                                                   spinner->devicePixelRatioF()));
                    spinner->setGeometry(QRect(QPoint(x, 10), spinner->PictureSize()));
                    spinner->SetAngle(angle);
                    x += 36;
                  }
                  return backdrop;
                }});

  items.append({"controls", "image-edit-cue", [] {
                  return Edit([](CImageEdit& e) {
                    e.SetIcons(edit_icons::kCustomer, edit_icons::kCustomerActive);
                    e.SetCueText(Say("Customer ID", "企业编号"));
                  });
                }});
  items.append({"controls", "image-edit-focused", [] {
                  return Edit([](CImageEdit& e) {
                    e.SetIcons(edit_icons::kUser, edit_icons::kUserActive);
                    e.SetCueText(Say("User name", "用户名"));
                    e.setFocus();  // takes it when the window shows
                  });
                }});
  // An edit holding text instead of its cue, unfocused because the backdrop keeps the focus.
  items.append({"controls", "image-edit-text", [] {
                  return Edit([](CImageEdit& e) {
                    e.SetIcons(edit_icons::kUser, edit_icons::kUserActive);
                    e.SetCueText(Say("User name", "用户名"));
                    e.setText(QStringLiteral("alice.wong"));
                  });
                }});
  // Password edits in both states: first showing the cue, then holding text with a clickable eye
  // icon on the right.
  items.append({"controls", "image-edit-password-cue", [] {
                  return Edit([](CImageEdit& e) {
                    e.SetIcons(edit_icons::kLock, edit_icons::kLockActive);
                    e.SetPasswordEdit(true);
                    e.SetCueText(Say("Password", "密码"));
                  });
                }});
  items.append({"controls", "image-edit-password", [] {
                  return Edit([](CImageEdit& e) {
                    e.SetIcons(edit_icons::kEye, edit_icons::kEyeActive);
                    e.icon_right = true;
                    e.icon_clickable = true;
                    e.SetPasswordEdit(true);
                    e.SetCueText(Say("Password", "密码"));
                    e.setText(QStringLiteral("secret-word"));
                  });
                }});
  // Border and focus colours are both the error colour, so the error look stays when the edit
  // takes focus.
  items.append({"controls", "image-edit-error", [] {
                  return Edit([](CImageEdit& e) {
                    e.icon_present = false;
                    e.border_color = e.focus_color = colors::kError;
                    e.setText(QStringLiteral("1234"));
                  });
                }});

  // Two 14 x 14 boxes, the second checked; each caption is a separate QLabel 20 px to the right of
  // its box.
  items.append({"controls", "checkbox", [] {
                  QWidget* backdrop = Backdrop({200, 60});
                  auto* remember = new CCustomCheckbox(backdrop, 1158);
                  remember->setGeometry(10, 10, 14, 14);
                  Caption(Say("Remember Password", "记住密码"), backdrop, {30, 6, 170, 22});
                  auto* automatic = new CCustomCheckbox(backdrop, 1421);
                  automatic->setGeometry(10, 36, 14, 14);
                  automatic->setChecked(true);
                  Caption(Say("Auto Login", "自动登录"), backdrop, {30, 32, 170, 22});
                  return backdrop;
                }});

  items.append({"controls", "hyperlink", [] { return Link([](CHyperlink&) {}); }});
  items.append({"controls", "hyperlink-hover", [] {
                  return Link([](CHyperlink& link) {
                    // A synthetic enter event, sent synchronously, puts the link in its hover
                    // state without a pointer over it.
                    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
                    QApplication::sendEvent(&link, &enter);
                  });
                }});
  items.append({"controls", "hyperlink-visited",
                [] { return Link([](CHyperlink& link) { link.visited = true; }); }});

  items.append(
      {"controls", "gradient-progress", [] {
         QWidget* backdrop = Backdrop({300, 100});
         struct Bar {
           const char* label;
           int lower, upper, position;
         };
         // The 0..0 bar has an empty range, the case in which the progress bar's accessible value
         // is empty.
         const Bar bars[] = {{"0..0", 0, 0, 0}, {"50%", 0, 100, 50}, {"100%", 0, 100, 100}};
         int y = 10;
         for (const Bar& bar : bars) {
           // Each caption starts 4 px above its 10 px bar, and the rows are 30 px apart.
           Caption(QString::fromLatin1(bar.label), backdrop, {10, y - 4, 50, 18});
           auto* progress = new CGradientProgressCtrl(backdrop);
           progress->ApplyDownloadLook();
           progress->SetRange(bar.lower, bar.upper);
           progress->SetPos(bar.position);
           progress->setGeometry(60, y, 230, 10);
           y += 30;
         }
         return backdrop;
       }});

  items.append({"controls", "chronometer", [] {
                  QWidget* backdrop = Backdrop({200, 100});
                  // Now is read from the platform clock in whole seconds since the epoch.
                  const qint64 now =
                      std::chrono::duration_cast<std::chrono::seconds>(
                          platform::CurrentPlatform().clock->Now().time_since_epoch())
                          .count();
                  int y = 6;
                  // Elapsed seconds: 45296 is 12 h 34 min 56 s, 86400 + 3723 is 1 day 1 h 2 min 3
                  // s, and 3 * 86400 + 59 is 3 days 59 s.
                  for (qint64 elapsed : {45296, 86400 + 3723, 3 * 86400 + 59}) {
                    auto* clock = new CChronometer(backdrop);
                    clock->setFont(DialogFont(16, 16));
                    clock->setGeometry(10, y, 180, 26);
                    // Started that many seconds ago and ticked once to show the time. Killing the
                    // tick timer then freezes the text, so each capture shows the same value.
                    clock->Start(now - elapsed);
                    clock->Tick();
                    UiTimers::Current().Kill(clock, CChronometer::kTimerTick);
                    y += 30;
                  }
                  return backdrop;
                }});

  items.append({"controls", "super-list", [] {
                  // The list stands alone with no backdrop, since it draws its lines on their own
                  // light background.
                  auto* list = new CSuperListCtrl;
                  list->setFont(DialogFont(13, 14));
                  list->resize(320, 210);
                  const char* lines[][2] = {
                      {"Start connecting", "开始连接"},
                      {"Signed in", "登录成功"},
                      {"Tunnel is up", "隧道已建立"},
                      {"Address check failed", "地址检查失败"},
                      {"the orchestrator did not answer", "编排服务器未应答"},
                      {"Slow network", "网络较慢"},
                      {"the round trip took 900 ms", "往返耗时 900 毫秒"},
                      {"Details of the entry", "条目详情"},
                  };
                  // Every status from 0 to 7 appears once. Each dotted first line (1, 2, 3) is
                  // followed by an undotted line of the same colour (5, 6, 7), and 0 and 4 show
                  // the dark text with and without the grey dot.
                  const int statuses[] = {0, 1, 5, 2, 6, 3, 7, 4};
                  // Row i is inserted at index i, which is the end of the list each time, so lines
                  // keep their order.
                  for (int i = 0; i < 8; ++i)
                    list->AddLine(i, Say(lines[i][0], lines[i][1]), statuses[i]);
                  return list;
                }});
}

}  // namespace veltrano::ui
