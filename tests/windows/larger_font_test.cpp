#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <algorithm>

#include "support/qt_wait.h"
#include "window_layout_checks.h"
#include "windows/access_question.h"
#include "windows_fixture.h"

namespace tremolynx {
namespace {

using testing::CutControls;
using testing::WaitUntil;

// The windows under a larger application font than the one they were made with, as a desktop
// with large print gives them.
class LargerFontTest : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    default_font_ = QApplication::font();
  }

  void TearDown() override {
    QApplication::setFont(default_font_);
    WindowsFixture::TearDown();
  }

  void ScaleFont(double factor) {
    QFont font = default_font_;
    font.setPointSizeF(default_font_.pointSizeF() * factor);
    QApplication::setFont(font);
  }

  QFont default_font_;
};

// No label, button, list or bar of any window is cut: a window of a fixed size grows instead, and
// stays fixed, whether the font grew while it was hidden or while it is shown.
TEST_F(LargerFontTest, NoWindowCutsAText) {
  AccessQuestion question("https://music.example.org", true);
  struct Case {
    const char* name;
    QDialog& window;
    QSize designed;  // the fixed size at the default font; none for a window the user may resize
  };
  const Case cases[] = {
      {"about", About(), QSize(215, 198)},
      {"configuration", Configuration(), QSize(316, 267)},
      {"updater", windows_->Updater(), QSize(410, 82)},
      {"access question", question, QSize()},
  };
  for (double factor : {1.5, 2.5}) {
    SCOPED_TRACE(factor);
    ScaleFont(factor);
    for (const Case& c : cases) c.window.show();
    windows_->Updater().CancelScheduledUpdate();  // the window only, no update
    // The windows take the font as the event loop hands it to them, then lay out again.
    const auto has_font = [](const Case& c) { return c.window.font() == QApplication::font(); };
    WaitUntil([&] {
      return std::all_of(std::begin(cases), std::end(cases), [&](const Case& c) {
        return has_font(c) && CutControls(c.window).empty();
      });
    });
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_TRUE(has_font(c));
      EXPECT_EQ(CutControls(c.window), std::vector<std::string>{});
      if (!c.designed.isValid()) continue;
      EXPECT_EQ(c.window.minimumSize(), c.window.maximumSize());
      EXPECT_EQ(c.window.size(), c.window.minimumSize());
      EXPECT_GE(c.window.width(), c.designed.width());
      EXPECT_GE(c.window.height(), c.designed.height());
    }
  }
}

}  // namespace
}  // namespace tremolynx
