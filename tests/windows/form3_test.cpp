/*
 * Checks the about box, through its own controls and the "about" command, and then the scrolling
 * text widget by itself. No test waits for scrolling: each calls Step() by hand and reads
 * Position(), so the results don't depend on real time. The box tests take a form from the shared
 * fixture and show it with Execute() or Run("about"), while the last test needs no fixture.
 */
#include "windows/form3.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "support/qt_wait.h"
#include "windows/scroll_text.h"
#include "windows_fixture.h"

namespace tremolynx {
namespace {

using testing::WaitUntil;

// The build number must stay the only 9 here, because a test turns each 9 back into the
// placeholder.
const QString kShownText =
    "Tremolynx \nversion 1.0.0.9\nThe Tremolynx developers\nProvided without any warranty.\n";

using Form3Test = WindowsFixture;

TEST_F(Form3Test, IsAFixedBoxOnTopWithItsControls) {
  TForm3& form = Form3();
  EXPECT_EQ(form.windowTitle(), "About Tremolynx");
  EXPECT_EQ(form.size(), QSize(215, 198));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(form.isVisible());

  EXPECT_EQ(form.Image1->geometry(), QRect(16, 16, 180, 38));
  ASSERT_FALSE(form.Image1->pixmap().isNull());
  EXPECT_EQ(form.Image1->pixmap().size(), QSize(180, 38));
  EXPECT_EQ(form.Panel1->geometry(), QRect(16, 64, 185, 89));
  EXPECT_EQ(form.Panel1->frameShape(), QFrame::NoFrame);
  form.Execute();
  EXPECT_EQ(form.JvScrollText1->geometry(), form.Panel1->rect());
  EXPECT_EQ(form.JvScrollText1->font().pointSize(), 8);
  EXPECT_EQ(form.Button1->text(), "&Ok");
  EXPECT_EQ(form.Button1->geometry(), QRect(64, 160, 75, 25));
  EXPECT_TRUE(form.Button1->isDefault());
  EXPECT_EQ(form.focusWidget(), form.Button1);
}

// The first showing puts the build number in place of its placeholder; later ones find none and
// leave the text as it is.
TEST_F(Form3Test, EveryShowingShowsTheBuildNumber) {
  // Before the first showing the version still reads 1.0.0.%d.
  EXPECT_EQ(Form3().JvScrollText1->Lines(), QString(kShownText).replace("9", "%d"));
  for (int showing = 1; showing <= 3; ++showing) {
    SCOPED_TRACE(showing);
    Form3().Execute();
    EXPECT_EQ(Form3().JvScrollText1->Lines(), kShownText);
    Form3().Button1->click();
    EXPECT_FALSE(Form3().isVisible());
  }
}

TEST_F(Form3Test, EachShowingScrollsFromTheTopAndAnotherAboutOnlyRaisesIt) {
  TScrollText& text = *Form3().JvScrollText1;
  Run("about");
  ASSERT_TRUE(Form3().isVisible());
  EXPECT_TRUE(text.Active());
  EXPECT_EQ(text.Position(), 0);
  const int pause = TScrollText::kPauseMs / TScrollText::kStepMs;
  // The first steps use up the pause at position 0, so only the last five move the text.
  for (int step = 0; step < pause + 5; ++step) text.Step();
  EXPECT_EQ(text.Position(), 5);

  // The box is still visible, so a restarted scroll would show here as position 0 instead of 5.
  Run("about");
  EXPECT_EQ(text.Position(), 5);
  EXPECT_TRUE(text.Active());

  Form3().hide();
  EXPECT_FALSE(text.Active());
  Run("about");
  EXPECT_EQ(text.Position(), 0);
  EXPECT_TRUE(text.Active());
}

TEST_F(Form3Test, EnterAndEscCloseTheBox) {
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    SCOPED_TRACE(key);
    Form3().Execute();
    PressKey(Form3(), key);
    EXPECT_TRUE(WaitUntil([&] { return !Form3().isVisible(); }));
  }
}

// Up past the top, in again from the bottom, and a pause once back at the start.
TEST(ScrollTextTest, ScrollsRoundAndPausesAtTheStart) {
  TScrollText text;
  text.resize(100, 40);
  text.SetLines("a\nb");
  const int pause = TScrollText::kPauseMs / TScrollText::kStepMs;
  // The scroll range is the margin plus one line height for each of the two lines.
  const int textHeight = TScrollText::kMarginPx + 2 * text.fontMetrics().lineSpacing();
  for (int step = 0; step < pause; ++step) text.Step();
  EXPECT_EQ(text.Position(), 0);
  for (int step = 0; step < textHeight; ++step) text.Step();
  EXPECT_EQ(text.Position(), textHeight);
  // One step past the end wraps to minus the widget's height of 40, which puts the text just below
  // the visible area.
  text.Step();
  EXPECT_EQ(text.Position(), -40);
  // Forty steps bring it from -40 to 0, and the rest are spent in the pause.
  for (int step = 0; step < 40 + pause; ++step) text.Step();
  EXPECT_EQ(text.Position(), 0);
  text.Step();
  EXPECT_EQ(text.Position(), 1);
}

}  // namespace
}  // namespace tremolynx
