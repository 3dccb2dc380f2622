#include "windows/updater_window.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "support/movie_client.h"  // prints QString in failures
#include "support/update_scene.h"
#include "window_layout_checks.h"

namespace tremolynx {
namespace {

using testing::kCheck;
using testing::kError;
using testing::kInstall;
using testing::kNewMovie;
using testing::kNewProgram;
using testing::ReadFile;
using testing::TestKeys;
using testing::UpdateScene;
using testing::WaitUntil;

class UpdaterWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys = std::make_unique<TestKeys>(); }
  static void TearDownTestSuite() { keys.reset(); }

  static std::unique_ptr<UpdaterWindow> MakeWindow(UpdateScene& scene) {
    auto window = std::make_unique<UpdaterWindow>(scene.Options());
    scene.Hook(window->Flow());
    return window;
  }

  // The flow as its timer runs it: an error ends up in the log.
  static void RunFlow(UpdaterWindow& window) {
    ErrorLog::Guard([&] { window.RunUpdate(); });
  }

  static QProgressBar& ProgressBar(UpdaterWindow& window) {
    return *window.findChild<QProgressBar*>("progress_bar");
  }

  static inline std::unique_ptr<TestKeys> keys;
};

TEST_F(UpdaterWindowTest, TheWindowAndItsTimer) {
  UpdateScene scene(*keys);
  auto window = MakeWindow(scene);
  EXPECT_EQ(window->windowTitle(), "Updating");
  EXPECT_EQ(window->size(), QSize(410, 82));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  const auto* logo = window->findChild<QLabel*>("logo");
  const auto* status = window->findChild<QLabel*>("status_label");
  const auto* divider = window->findChild<QFrame*>("divider");
  ASSERT_TRUE(logo && status && divider && &ProgressBar(*window));
  // The logo is shown, whole (its label as large as it, below).
  ASSERT_FALSE(logo->pixmap().isNull());
  EXPECT_EQ(logo->pixmap().size(), QSize(180, 38));
  EXPECT_EQ(status->text(), "updating...");
  EXPECT_TRUE(status->font().bold());
  // The status stands right of the logo, above its divider, the bar below them all.
  EXPECT_GE(status->x(), logo->geometry().right());
  EXPECT_EQ(divider->frameShape(), QFrame::HLine);
  EXPECT_GE(ProgressBar(*window).y(), logo->geometry().bottom());
  testing::ExpectControlsLaidOut(*window, {logo, status, divider, &ProgressBar(*window)});
  const auto* timer = window->findChild<QTimer*>("start_delay_timer");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), 1000);
  EXPECT_FALSE(window->UpdateScheduled());

  // Showing starts the timer; a second later the flow runs, once, and stops it.
  scene.answers = {false};
  window->show();
  EXPECT_TRUE(window->UpdateScheduled());
  ASSERT_TRUE(WaitUntil([&] { return scene.terminations > 0; }));
  EXPECT_FALSE(window->UpdateScheduled());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(scene.messages, QStringList{kCheck});
}

// The window hides once the flow is over, whether it ends the program or not, and stays open when
// the flow ends in an error.
TEST_F(UpdaterWindowTest, ClosesWhenTheFlowIsOverAndStaysOpenOnAnError) {
  struct Case {
    const char* name;
    std::function<void(UpdateScene&)> arrange;
    std::deque<bool> answers;
    QStringList messages;
    bool visible;
    int terminations;
  };
  const Case cases[] = {
      {"update", [](UpdateScene&) {}, {true, true}, {kCheck, kInstall}, false, 1},
      {"check declined", [](UpdateScene&) {}, {false}, {kCheck}, false, 1},
      {"program unsigned",
       [](UpdateScene& s) { s.server.Status(UpdateScene::ProgramPath().toUtf8() + ".minisig", 404); },
       {true, true},
       {kCheck, kInstall, kError},
       false,
       0},
      {"version text without a number",
       [](UpdateScene& s) { s.server.Serve("/products/Tremolynx/version.php", "ten\n"); },
       {true},
       {kCheck},
       true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateScene scene(*keys);
    c.arrange(scene);
    scene.answers = c.answers;
    auto window = MakeWindow(scene);
    window->show();
    RunFlow(*window);
    EXPECT_EQ(scene.messages, c.messages);
    EXPECT_EQ(window->isVisible(), c.visible);
    EXPECT_EQ(scene.terminations, c.terminations);
  }
}

TEST_F(UpdaterWindowTest, TheProgressBarFollowsEachDownload) {
  UpdateScene scene(*keys);
  // Sent in pieces a while apart, so that Qt reports the download under way.
  const QByteArray program = kNewProgram + "#" + QByteArray(64 * 1024, 'x') + "\n";
  scene.server.Pace(UpdateScene::ProgramPath().toUtf8(), program, 4, 300);
  scene.server.Serve(UpdateScene::ProgramPath().toUtf8() + ".minisig",
                     scene.SignAsProgram(program));
  scene.answers = {true, true};
  auto window = MakeWindow(scene);
  QProgressBar& bar = ProgressBar(*window);
  std::vector<std::pair<int, int>> shown;  // maximum, position
  QObject::connect(&bar, &QProgressBar::valueChanged,
                   [&](int value) { shown.emplace_back(bar.maximum(), value); });
  window->show();
  RunFlow(*window);
  ASSERT_EQ(ReadFile(scene.program), program);

  const auto find = [&](std::pair<int, int> report) {
    return std::find(shown.begin(), shown.end(), report) - shown.begin();
  };
  const auto program_done = find({int(program.size()), int(program.size())});
  const auto movie_done = find({int(kNewMovie.size()), int(kNewMovie.size())});
  ASSERT_LT(program_done, qsizetype(shown.size()));
  ASSERT_LT(movie_done, qsizetype(shown.size()));
  EXPECT_LT(program_done, movie_done);
  // The program's download was seen under way, and the bar never ran past its maximum.
  EXPECT_TRUE(std::any_of(shown.begin(), shown.begin() + program_done, [&](auto report) {
    return report.first == program.size() && report.second > 0 && report.second < program.size();
  }));
  for (const auto& [maximum, position] : shown) EXPECT_LE(position, maximum);
}

}  // namespace
}  // namespace tremolynx
