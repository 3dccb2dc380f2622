#include "windows/access_question.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "support/qt_wait.h"

namespace tremolynx {
namespace {

// The question as it is open, found among the application's windows.
AccessQuestion* OpenQuestion() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* question = qobject_cast<AccessQuestion*>(widget);
        question != nullptr && question->isVisible())
      return question;
  return nullptr;
}

QLabel& Label(AccessQuestion& window, const char* name) {
  return *window.findChild<QLabel*>(name);
}

QPushButton& Button(AccessQuestion& window, const char* name) {
  return *window.findChild<QPushButton*>(name);
}

void PressKey(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

TEST(FormAccess, ShowsTheSiteAndWhatItWillBeAbleToDoOnTopOfOtherWindows) {
  AccessQuestion window("https://example.org", false);
  EXPECT_EQ(window.windowTitle(), "Tremolynx");
  EXPECT_EQ(Label(window, "origin_label").text(), "<b>https://example.org</b>");
  EXPECT_EQ(Label(window, "origin_label").textFormat(), Qt::RichText);
  EXPECT_EQ(Label(window, "explanation_label").text(),
            "This site wants to use Tremolynx. It will be able to play on and hear the MIDI "
            "devices of this computer.");
  EXPECT_EQ(Button(window, "allow_button").text(), "Allow");
  EXPECT_EQ(Button(window, "deny_button").text(), "Deny");
  EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window.isModal());
  // Text, never markup, whatever the caller hands it.
  AccessQuestion markup("<i>x</i>", false);
  EXPECT_EQ(Label(markup, "origin_label").text(), "<b>&lt;i&gt;x&lt;/i&gt;</b>");
}

// System exclusive messages can rewrite a device's settings: the user hears of them when, and only
// when, the site asks for them.
TEST(FormAccess, NamesSystemExclusiveMessagesWhenTheSiteAsksForThem) {
  AccessQuestion window("https://example.org", true);
  EXPECT_EQ(Label(window, "origin_label").text(), "<b>https://example.org</b>");
  EXPECT_EQ(Label(window, "explanation_label").text(),
            "This site wants to use Tremolynx. It will be able to play on and hear the MIDI "
            "devices of this computer. It also asks to send and receive system exclusive "
            "messages, which can change a device's settings.");
  EXPECT_TRUE(Label(window, "explanation_label").wordWrap());
}

// A clock the test moves by hand.
struct ManualClock {
  int64_t now_ms = 0;
  AccessQuestion::Clock Read() {
    return [this] { return now_ms; };
  }
};

// Waits a few of the question's looks at the clock; true when Allow works by then.
bool AllowWorksSoon(AccessQuestion& window) {
  QPushButton& allow = Button(window, "allow_button");
  testing::WaitUntil([&] { return allow.isEnabled(); }, 10 * AccessQuestion::kArmingCheckMs);
  return allow.isEnabled();
}

// The site chooses when the question appears: Allow works only once the question has been shown
// for a second, so that no click meant for the site's page lands on it.
TEST(FormAccess, AllowWorksOnlyOnceTheQuestionHasBeenShownForASecond) {
  ManualClock clock{5000};
  bool seen = false;
  QTimer::singleShot(0, [&] {
    AccessQuestion* window = OpenQuestion();
    ASSERT_NE(window, nullptr);
    seen = true;
    QPushButton& allow = Button(*window, "allow_button");
    allow.click();
    EXPECT_TRUE(window->isVisible());
    clock.now_ms += AccessQuestion::kArmingDelayMs - 1;
    EXPECT_FALSE(AllowWorksSoon(*window));
    allow.click();
    EXPECT_TRUE(window->isVisible());
    clock.now_ms += 1;
    ASSERT_TRUE(AllowWorksSoon(*window));
    allow.click();
  });
  EXPECT_TRUE(AccessQuestion::Ask("https://example.org", false, clock.Read()));
  EXPECT_TRUE(seen);

  // Shown again, it counts afresh.
  AccessQuestion window("https://example.org", false, clock.Read());
  window.show();
  EXPECT_FALSE(Button(window, "allow_button").isEnabled());
  window.hide();
  clock.now_ms += 10 * AccessQuestion::kArmingDelayMs;
  window.show();
  EXPECT_FALSE(Button(window, "allow_button").isEnabled());
}

// Only a click on Allow allows; every other way out of the window denies.
TEST(FormAccess, AllowsOnlyWhenAllowIsClicked) {
  struct Case {
    const char* name;
    std::function<void(AccessQuestion&)> act;
    bool allowed;
  };
  const Case cases[] = {
      {"Allow",
       [](AccessQuestion& window) {
         ASSERT_TRUE(AllowWorksSoon(window));
         Button(window, "allow_button").click();
       },
       true},
      {"Deny", [](AccessQuestion& window) { Button(window, "deny_button").click(); }, false},
      {"Esc", [](AccessQuestion& window) { PressKey(&window, Qt::Key_Escape); }, false},
      {"Enter", [](AccessQuestion& window) { PressKey(&window, Qt::Key_Return); }, false},
      {"close", [](AccessQuestion& window) { window.close(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool seen = false;
    ManualClock clock;
    QTimer::singleShot(0, [&] {
      AccessQuestion* window = OpenQuestion();
      ASSERT_NE(window, nullptr);
      seen = true;
      EXPECT_EQ(Label(*window, "origin_label").text(), "<b>https://example.org</b>");
      clock.now_ms += AccessQuestion::kArmingDelayMs;
      c.act(*window);
      // Whatever the act, the question is gone: a failed one must not leave it waiting.
      if (window->isVisible()) window->reject();
    });
    EXPECT_EQ(AccessQuestion::Ask("https://example.org", false, clock.Read()), c.allowed);
    EXPECT_TRUE(seen);
    EXPECT_EQ(OpenQuestion(), nullptr);
  }
}

}  // namespace
}  // namespace tremolynx
