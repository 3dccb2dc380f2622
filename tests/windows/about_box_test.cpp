#include "windows/about_box.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "support/qt_wait.h"
#include "windows/credits_scroller.h"
#include "windows_fixture.h"

namespace tremolynx {
namespace {

using testing::WaitUntil;

const QString kShownText =
    "Tremolynx \nversion 1.0.0.9\nThe Tremolynx developers\nProvided without any warranty.\n";

using AboutBoxTest = WindowsFixture;

TEST_F(AboutBoxTest, IsAFixedBoxOnTopWithItsControls) {
  AboutBox& window = About();
  EXPECT_EQ(window.windowTitle(), "About Tremolynx");
  EXPECT_EQ(window.size(), QSize(215, 198));
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(window.isVisible());

  EXPECT_EQ(window.logo->geometry(), QRect(16, 16, 180, 38));
  ASSERT_FALSE(window.logo->pixmap().isNull());
  EXPECT_EQ(window.logo->pixmap().size(), QSize(180, 38));
  EXPECT_EQ(window.credits_frame->geometry(), QRect(16, 64, 185, 89));
  EXPECT_EQ(window.credits_frame->frameShape(), QFrame::NoFrame);
  window.Execute();
  EXPECT_EQ(window.credits_scroller->geometry(), window.credits_frame->rect());
  EXPECT_EQ(window.credits_scroller->font().pointSize(), 8);
  EXPECT_EQ(window.ok_button->text(), "&Ok");
  EXPECT_EQ(window.ok_button->geometry(), QRect(64, 160, 75, 25));
  EXPECT_TRUE(window.ok_button->isDefault());
  EXPECT_EQ(window.focusWidget(), window.ok_button);
}

// The first showing puts the build number in place of its placeholder; later ones find none and
// leave the text as it is.
TEST_F(AboutBoxTest, EveryShowingShowsTheBuildNumber) {
  EXPECT_EQ(About().credits_scroller->Lines(), QString(kShownText).replace("9", "%d"));
  for (int showing = 1; showing <= 3; ++showing) {
    SCOPED_TRACE(showing);
    About().Execute();
    EXPECT_EQ(About().credits_scroller->Lines(), kShownText);
    About().ok_button->click();
    EXPECT_FALSE(About().isVisible());
  }
}

TEST_F(AboutBoxTest, EachShowingScrollsFromTheTopAndAnotherAboutOnlyRaisesIt) {
  CreditsScroller& text = *About().credits_scroller;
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
