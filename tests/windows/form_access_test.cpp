/*
 * Checks the access question both as a window built directly and as the blocking call that returns
 * the user's answer. The first test reads the texts and flags of a form that is never shown. The
 * second queues an action, calls Ask, and lets the action find the open form and answer it from
 * inside that call.
 */
#include "windows/form_access.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <functional>

namespace tremolynx {
namespace {

// The question as it is open, found among the application's windows.
TFormAccess* OpenQuestion() {
  // Hidden forms are skipped, so null means that no question is on screen.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<TFormAccess*>(window); form != nullptr && form->isVisible())
      return form;
  return nullptr;
}

void PressKey(QWidget* widget, int key) {
  // Sent straight to the given widget, whichever one has the focus, and handled before sendEvent
  // returns.
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

TEST(FormAccess, ShowsTheSiteAndWhatItWillBeAbleToDoOnTopOfOtherWindows) {
  TFormAccess form("https://example.org");
  EXPECT_EQ(form.windowTitle(), "Tremolynx");
  EXPECT_EQ(form.OriginLabel->text(), "<b>https://example.org</b>");
  EXPECT_EQ(form.OriginLabel->textFormat(), Qt::RichText);
  EXPECT_EQ(form.ExplanationLabel->text(),
            "This site wants to use Tremolynx. It will be able to play on and hear the MIDI "
            "devices of this computer.");
  EXPECT_EQ(form.AllowButton->text(), "Allow");
  EXPECT_EQ(form.DenyButton->text(), "Deny");
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(form.isModal());
  // Text, never markup, whatever the caller hands it.
  EXPECT_EQ(TFormAccess("<i>x</i>").OriginLabel->text(), "<b>&lt;i&gt;x&lt;/i&gt;</b>");
}

// Only a click on Allow allows; every other way out of the window denies.
TEST(FormAccess, AllowsOnlyWhenAllowIsClicked) {
  struct Case {
    const char* Name;
    std::function<void(TFormAccess&)> Act;
    bool Allowed;
  };
  const Case cases[] = {
      {"Allow", [](TFormAccess& form) { form.AllowButton->click(); }, true},
      {"Deny", [](TFormAccess& form) { form.DenyButton->click(); }, false},
      {"Esc", [](TFormAccess& form) { PressKey(&form, Qt::Key_Escape); }, false},
      {"Enter", [](TFormAccess& form) { PressKey(&form, Qt::Key_Return); }, false},
      {"close", [](TFormAccess& form) { form.close(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    bool seen = false;
    // Must be queued before Ask, which returns only once the question is answered; the zero timer
    // fires when Ask runs its event loop.
    QTimer::singleShot(0, [&] {
      TFormAccess* form = OpenQuestion();
      // On failure this leaves only the lambda, so seen stays false.
      ASSERT_NE(form, nullptr);
      seen = true;
      EXPECT_EQ(form->OriginLabel->text(), "<b>https://example.org</b>");
      c.Act(*form);
    });
    EXPECT_EQ(TFormAccess::Ask("https://example.org"), c.Allowed);
    EXPECT_TRUE(seen);
    // A form left visible could be picked up by the next case.
    EXPECT_EQ(OpenQuestion(), nullptr);
  }
}

}  // namespace
}  // namespace tremolynx
