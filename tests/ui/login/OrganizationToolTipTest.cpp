// An organisation's name comes from the orchestrator: in the organisation page's tooltip it is
// text, never markup (a name with a picture tag once made a tooltip of 2007 x 1552 pixels).
#include <gtest/gtest.h>

#include <QLabel>
#include <QTextDocument>

#include "ScopedPlatform.h"
#include "UiTestSupport.h"
#include "auth/AuthConfig.h"
#include "ui/controls/CImageButton.h"
#include "ui/login/CDlgSubTeam.h"

namespace veltrano::ui {
namespace {

TEST(OrganizationToolTipTest, ANameIsShownAsTextNotAsMarkup) {
  testing::IsolatedFoundation world;
  CDlgSubTeam page(nullptr);
  page.resize(400, 500);
  page.show();
  const std::string name =
      "<img src=\"x.png\" width=2000 height=1500><b>Acme</b> Research & Development Centre";
  page.Fill({{name, "org-1", "", ""}});
  ASSERT_EQ(page.Buttons().size(), 1);
  CImageButton* button = page.Buttons()[0];
  ASSERT_FALSE(button->toolTip().isEmpty()) << "the shortened name has its tooltip";

  // Qt's tooltip is a label that takes its text as rich text whenever it looks like markup;
  // such a label shows what the user would see.
  QLabel tip;
  tip.setText(button->toolTip());
  EXPECT_LT(tip.sizeHint().width(), 800);
  EXPECT_LT(tip.sizeHint().height(), 200);
  QTextDocument shown;
  shown.setHtml(tip.text());
  EXPECT_EQ(shown.toPlainText().simplified().toStdString(), name) << "the name, as text";
}

}  // namespace
}  // namespace veltrano::ui
