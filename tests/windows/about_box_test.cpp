#include "windows/about_box.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "support/qt_wait.h"
#include "windows/credits_scroller.h"
#include "window_layout_checks.h"
#include "windows_fixture.h"

namespace tremolynx {
namespace {

using testing::WaitUntil;

const QString kShownText =
    "Tremolynx \nversion 1.0.0.9\nThe Tremolynx developers\nProvided without any warranty.\n";

class AboutBoxTest : public WindowsFixture {
 protected:
  CreditsScroller& Credits() { return *About().findChild<CreditsScroller*>("credits_scroller"); }
  QPushButton& OkButton() { return *About().findChild<QPushButton*>("ok_button"); }
};

TEST_F(AboutBoxTest, IsAFixedBoxOnTopWithItsControls) {
  AboutBox& window = About();
  EXPECT_EQ(window.windowTitle(), "About Tremolynx");
  EXPECT_EQ(window.size(), QSize(215, 198));
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(window.isVisible());

  const auto* logo = window.findChild<QLabel*>("logo");
  const auto* credits = window.findChild<QFrame*>("credits_frame");
  ASSERT_TRUE(logo && credits);
  // The logo is shown, whole (its label as large as it, below).
  ASSERT_FALSE(logo->pixmap().isNull());
  EXPECT_EQ(logo->pixmap().size(), QSize(180, 38));
  EXPECT_EQ(credits->frameShape(), QFrame::NoFrame);
  window.Execute();
  // The text fills its frame, and no line of it is cut at the right.
  EXPECT_EQ(Credits().geometry(), credits->rect());
  for (const QString& line : Credits().Lines().split('\n'))
    EXPECT_LE(Credits().fontMetrics().horizontalAdvance(line),
              Credits().width() - 2 * CreditsScroller::kMarginPx)
        << line.toStdString();
  EXPECT_EQ(OkButton().text(), "&Ok");
  EXPECT_TRUE(OkButton().isDefault());
  EXPECT_EQ(window.focusWidget(), &OkButton());
  // The button is below the text, the text below the logo.
  EXPECT_GE(credits->y(), logo->geometry().bottom());
  EXPECT_GE(OkButton().y(), credits->geometry().bottom());
  testing::ExpectControlsLaidOut(window, {logo, credits, &OkButton()});
}

// The first showing puts the build number in place of its placeholder; later ones find none and
// leave the text as it is.
TEST_F(AboutBoxTest, EveryShowingShowsTheBuildNumber) {
  EXPECT_EQ(Credits().Lines(), QString(kShownText).replace("9", "%d"));
  for (int showing = 1; showing <= 3; ++showing) {
    SCOPED_TRACE(showing);
    About().Execute();
    EXPECT_EQ(Credits().Lines(), kShownText);
    OkButton().click();
    EXPECT_FALSE(About().isVisible());
  }
}

TEST_F(AboutBoxTest, EachShowingScrollsFromTheTopAndAnotherAboutOnlyRaisesIt) {
  CreditsScroller& text = Credits();
  Run("about");
  ASSERT_TRUE(About().isVisible());
  EXPECT_TRUE(text.Active());
  EXPECT_EQ(text.Position(), 0);
  const int pause = CreditsScroller::kPauseMs / CreditsScroller::kStepMs;
  for (int step = 0; step < pause + 5; ++step) text.Step();
  EXPECT_EQ(text.Position(), 5);

  Run("about");
  EXPECT_EQ(text.Position(), 5);
  EXPECT_TRUE(text.Active());

  About().hide();
  EXPECT_FALSE(text.Active());
  Run("about");
  EXPECT_EQ(text.Position(), 0);
  EXPECT_TRUE(text.Active());
}

TEST_F(AboutBoxTest, EnterAndEscCloseTheBox) {
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    SCOPED_TRACE(key);
    About().Execute();
    PressKey(About(), key);
    EXPECT_TRUE(WaitUntil([&] { return !About().isVisible(); }));
  }
}

// Up past the top, in again from the bottom, and a pause once back at the start.
TEST(CreditsScrollerTest, ScrollsRoundAndPausesAtTheStart) {
  CreditsScroller text;
  text.resize(100, 40);
  text.SetLines("a\nb");
  const int pause = CreditsScroller::kPauseMs / CreditsScroller::kStepMs;
  const int text_height = CreditsScroller::kMarginPx + 2 * text.fontMetrics().lineSpacing();
  for (int step = 0; step < pause; ++step) text.Step();
  EXPECT_EQ(text.Position(), 0);
  for (int step = 0; step < text_height; ++step) text.Step();
  EXPECT_EQ(text.Position(), text_height);
  text.Step();
  EXPECT_EQ(text.Position(), -40);
  for (int step = 0; step < 40 + pause; ++step) text.Step();
  EXPECT_EQ(text.Position(), 0);
  text.Step();
  EXPECT_EQ(text.Position(), 1);
}

}  // namespace
}  // namespace tremolynx
