#include "windows/updater_window.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "host/error_log.h"
#include "support/movie_client.h"  // prints QString in failures
#include "support/qt_wait.h"
#include "support/test_files.h"
#include "support/test_http_server.h"

namespace tremolynx {
namespace {

using testing::ReadFile;
using testing::TestHttpServer;
using testing::WaitUntil;
using testing::WriteFile;

// Small programs that say they ran by writing a file into their working folder.
const QByteArray kOldProgram = "#!/bin/sh\necho old > started\n";
const QByteArray kNewProgram = "#!/bin/sh\necho new > started\n";
const QByteArray kOldMovie = "<html>old movie</html>";
const QByteArray kNewMovie = "<html>new movie</html>";

const QString kCheck = "Q: Do you want to check for an upgrade ?";
const QString kInstall = "Q: An upgrade is available. Do you want to install it ?";
const QString kNoUpgrade = "N: No upgrade available";
const QString kError = "E: Error while downloading update.";

QByteArray Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(30000);
  EXPECT_EQ(process.exitCode(), 0)
      << program.toStdString() << " " << arguments.join(' ').toStdString();
  return process.readAllStandardOutput();
}

// The signing side of these tests: a key pair the minisign tool made for them.
class TestKeys {
 public:
  TestKeys() {
    Run("minisign",
        {"-G", "-W", "-p", folder_.filePath("test.pub"), "-s", folder_.filePath("test.key")});
    public_key = ReadFile(folder_.filePath("test.pub")).toStdString();
  }

  // The .minisig text for `content`, prehashed (minisign's default) or legacy.
  QByteArray Sign(const QByteArray& content, bool legacy = false) const {
    const QString file = folder_.filePath("signed");
    EXPECT_TRUE(WriteFile(file, content));
    QStringList arguments{"-S", "-s", folder_.filePath("test.key"), "-m", file};
    if (legacy) arguments << "-l";
    Run("minisign", arguments);
    return ReadFile(file + ".minisig");
  }

  std::string public_key;

 private:
  QTemporaryDir folder_;
};

// One update: a real HTTP server on loopback offering a good release of build 10, signed with the
// test keys, and a program folder holding an old program (a shell script) and an old movie. The
// message boxes are answered from Answers and recorded in Messages.
class UpdateScene {
 public:
  explicit UpdateScene(const TestKeys& keys) : public_key(keys.public_key), keys_(keys) {
    EXPECT_TRUE(folder.isValid() && logs.isValid());
    EXPECT_TRUE(WriteFile(program, kOldProgram));
    EXPECT_TRUE(
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_TRUE(WriteFile(movie, kOldMovie));
    ErrorLog::SetExecutablePath(logs.filePath("tremolynx"));
    ServeRelease(false);
  }

  // A program started here writes into the folder: let it finish before the folder goes.
  ~UpdateScene() {
    if (!started.isEmpty()) StartedProgram();
  }

  static QString ProgramPath() {
    static const QString kPath =
        "/products/Tremolynx/tremolynx-linux-" + Run("uname", {"-m"}).trimmed();
    return kPath;
  }

  void ServeRelease(bool legacy) {
    server.Serve("/products/Tremolynx/version.php", "10\r\n");
    server.Serve(ProgramPath().toUtf8(), kNewProgram);
    server.Serve(ProgramPath().toUtf8() + ".minisig", keys_.Sign(kNewProgram, legacy));
    server.Serve("/products/Tremolynx/flash.swf", kNewMovie);
    server.Serve("/products/Tremolynx/flash.swf.minisig", keys_.Sign(kNewMovie, legacy));
  }

  std::unique_ptr<UpdaterWindow> MakeWindow() {
    auto window = std::make_unique<UpdaterWindow>(
        UpdaterWindow::Options{program, server_address, public_key});
    window->show_message = [this](UpdaterWindow::MessageKind kind, const QString& text) {
      const char* tag = kind == UpdaterWindow::MessageKind::kQuestion ? "Q: "
                        : kind == UpdaterWindow::MessageKind::kNotice ? "N: "
                                                                      : "E: ";
      messages.push_back(tag + text);
      if (kind != UpdaterWindow::MessageKind::kQuestion) return false;
      EXPECT_FALSE(answers.empty()) << "unexpected question " << text.toStdString();
      const bool yes = !answers.empty() && answers.front();
      if (!answers.empty()) answers.pop_front();
      return yes;
    };
    window->terminate = [this] { ++terminations; };
    window->start_program = [this](const QString& program, const QString& folder) {
      started.push_back(program);
      return UpdaterWindow::StartDetached(program, folder);
    };
    return window;
  }

  // The flow as its timer runs it: an error ends up in the log.
  static void RunFlow(UpdaterWindow& window) {
    ErrorLog::Guard([&] { window.RunUpdate(); });
  }

  QStringList FolderFiles() const {
    return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }

  // The old program and movie, untouched, and nothing else but what a started program wrote.
  void ExpectNothingChanged(bool restarted) const {
    EXPECT_EQ(ReadFile(program), kOldProgram);
    EXPECT_EQ(ReadFile(movie), kOldMovie);
    QStringList expected{"flash.swf", "tremolynx"};
    if (restarted) expected.insert(1, "started");
    EXPECT_EQ(FolderFiles(), expected);
  }

  // Waits for the program started in the folder to say which one it was.
  QByteArray StartedProgram() const {
    const QString marker = folder.filePath("started");
    WaitUntil([&] { return ReadFile(marker).endsWith('\n'); }, 20000);
    return ReadFile(marker).trimmed();
  }

  QTemporaryDir folder;
  QTemporaryDir logs;
  QString program = folder.filePath("tremolynx");
  QString movie = folder.filePath("flash.swf");
  TestHttpServer server;
  QString server_address = server.Url("");
  std::string public_key;  // the test keys' unless a case says otherwise
  std::deque<bool> answers;
  QStringList messages;
  int terminations = 0;
  QStringList started;

 private:
  const TestKeys& keys_;
};

class UpdaterWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys = std::make_unique<TestKeys>(); }
  static void TearDownTestSuite() { keys.reset(); }

  static inline std::unique_ptr<TestKeys> keys;
};

TEST_F(UpdaterWindowTest, TheWindowAndItsTimer) {
  UpdateScene scene(*keys);
  auto window = scene.MakeWindow();
  EXPECT_EQ(window->windowTitle(), "Updating");
  EXPECT_EQ(window->size(), QSize(410, 82));
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(window->logo->pixmap().size(), QSize(180, 38));
  EXPECT_EQ(window->logo->geometry().topLeft(), QPoint(8, 8));
  EXPECT_EQ(window->status_label->text(), "updating...");
  EXPECT_TRUE(window->status_label->font().bold());
  EXPECT_EQ(window->status_label->font().pixelSize(), 15);
  EXPECT_EQ(window->progress_bar->size(), QSize(393, 17));
  EXPECT_TRUE(window->rect().contains(window->progress_bar->geometry()));
  EXPECT_EQ(window->start_delay_timer->interval(), 1000);
  EXPECT_FALSE(window->start_delay_timer->isActive());

  // Showing starts the timer; a second later the flow runs, once, and stops it.
  scene.answers = {false};
  window->show();
  EXPECT_TRUE(window->start_delay_timer->isActive());
  ASSERT_TRUE(WaitUntil([&] { return scene.terminations > 0; }));
  EXPECT_FALSE(window->start_delay_timer->isActive());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(scene.messages, QStringList{kCheck});
}

TEST_F(UpdaterWindowTest, AReleaseIsInstalledOnlyWhenItIsNewerWholeAndSigned) {
  enum class Outcome { kInstalled, kNothingChanged, kRestarted, kGoesOn };
  struct Case {
    const char* name;
    std::function<void(UpdateScene&)> arrange;  // what differs from a good release of build 10
    std::deque<bool> answers;
    QStringList messages;
    Outcome result;
    qsizetype requests;
  };
  const auto nothing = [](UpdateScene&) {};
  const QByteArray program = UpdateScene::ProgramPath().toUtf8();
  const Case cases[] = {
      {"update", nothing, {true, true}, {kCheck, kInstall}, Outcome::kInstalled, 5},
      {"legacy signatures",
       [](UpdateScene& s) { s.ServeRelease(true); },
       {true, true},
       {kCheck, kInstall},
       Outcome::kInstalled,
       5},
      {"check declined", nothing, {false}, {kCheck}, Outcome::kNothingChanged, 0},
      {"same build",
       [](UpdateScene& s) { s.server.Serve("/products/Tremolynx/version.php", "9"); },
       {true},
       {kCheck, kNoUpgrade},
       Outcome::kNothingChanged,
       1},
      {"older build",
       [](UpdateScene& s) { s.server.Serve("/products/Tremolynx/version.php", "5\nnotes"); },
       {true},
       {kCheck, kNoUpgrade},
       Outcome::kNothingChanged,
       1},
      {"install declined",
       nothing,
       {true, false},
       {kCheck, kInstall, kNoUpgrade},
       Outcome::kNothingChanged,
       1},
      {"version download fails",
       [](UpdateScene& s) { s.server.Status("/products/Tremolynx/version.php", 500); },
       {true},
       {kCheck},
       Outcome::kNothingChanged,
       1},
      {"no update server",
       [](UpdateScene& s) { s.server_address.clear(); },
       {true},
       {kCheck},
       Outcome::kNothingChanged,
       0},
      {"program signed for other content",
       [&](UpdateScene& s) { s.server.Serve(program, "#!/bin/sh\necho evil > started\n"); },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::kGoesOn,
       3},
      {"program signed with another key",
       [](UpdateScene& s) {
         qunsetenv("TREMOLYNX_UPDATE_PUBLIC_KEY");
         s.public_key = UpdaterWindow::PublicKeyFromEnvironment();  // the program's own
       },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::kGoesOn,
       3},
      {"no valid public key",
       [](UpdateScene& s) { s.public_key = "RWQ="; },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::kGoesOn,
       3},
      {"program unsigned",
       [&](UpdateScene& s) { s.server.Status(program + ".minisig", 404); },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::kGoesOn,
       3},
      {"program cut short",
       [&](UpdateScene& s) {
         s.server.Truncate(program, kNewProgram.left(10), kNewProgram.size());
       },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::kGoesOn,
       2},
      {"movie signed for other content",
       [](UpdateScene& s) { s.server.Serve("/products/Tremolynx/flash.swf", "<html>evil</html>"); },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::kRestarted,
       5},
      {"movie unsigned",
       [](UpdateScene& s) { s.server.Status("/products/Tremolynx/flash.swf.minisig", 404); },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::kRestarted,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateScene scene(*keys);
    c.arrange(scene);
    scene.answers = c.answers;
    auto window = scene.MakeWindow();
    window->show();
    UpdateScene::RunFlow(*window);

    EXPECT_EQ(scene.messages, c.messages);
    EXPECT_EQ(scene.server.requests.size(), c.requests);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(scene.terminations, c.result == Outcome::kGoesOn ? 0 : 1);
    // A refused file is logged with the reason.
    const QStringList logged = testing::ErrorLogLines();
    if (c.result == Outcome::kGoesOn || c.result == Outcome::kRestarted)
      EXPECT_TRUE(logged.size() == 1 && logged[0].startsWith("Update /products/Tremolynx/"))
          << logged.join('|').toStdString();
    else
      EXPECT_EQ(logged, QStringList());
    switch (c.result) {
      case Outcome::kInstalled:
        EXPECT_EQ(scene.started, QStringList{scene.program});
        EXPECT_EQ(scene.StartedProgram(), "new");  // executable, and run in its own folder
        EXPECT_EQ(ReadFile(scene.program), kNewProgram);
        EXPECT_EQ(ReadFile(scene.folder.filePath("tremolynx.old")), kOldProgram);
        EXPECT_EQ(ReadFile(scene.movie), kNewMovie);
        EXPECT_FALSE(QFileInfo(scene.movie).isExecutable());
        EXPECT_EQ(scene.FolderFiles(),
                  (QStringList{"flash.swf", "started", "tremolynx", "tremolynx.old"}));
        break;
      case Outcome::kRestarted:
        EXPECT_EQ(scene.started, QStringList{scene.program});
        EXPECT_EQ(scene.StartedProgram(), "old");
        scene.ExpectNothingChanged(true);
        break;
      case Outcome::kNothingChanged:
      case Outcome::kGoesOn:
        EXPECT_EQ(scene.started, QStringList());
        scene.ExpectNothingChanged(false);
        break;
    }
  }
}

TEST_F(UpdaterWindowTest, TheEnvironmentReplacesTheBuiltInKey) {
  qunsetenv("TREMOLYNX_UPDATE_PUBLIC_KEY");
  const std::string built_in = UpdaterWindow::PublicKeyFromEnvironment();
  EXPECT_NE(built_in, keys->public_key);
  qputenv("TREMOLYNX_UPDATE_PUBLIC_KEY", QByteArray::fromStdString(keys->public_key));
  EXPECT_EQ(UpdaterWindow::PublicKeyFromEnvironment(), keys->public_key);
  qunsetenv("TREMOLYNX_UPDATE_PUBLIC_KEY");
  EXPECT_EQ(UpdaterWindow::PublicKeyFromEnvironment(), built_in);
}

TEST_F(UpdaterWindowTest, AVersionTextWithoutANumberEndsTheFlowInTheLogWithTheWindowOpen) {
  struct Case {
    QByteArray text;
    QString logged;
  };
  const Case cases[] = {
      {"ten\n", "'ten' n'est pas une valeur entière correcte"},
      {" 10\n", "' 10' n'est pas une valeur entière correcte"},
      {"\n10\n", "'' n'est pas une valeur entière correcte"},
      {"", "Index de liste hors limites (0)"},
  };
  for (const Case& c : cases) {
    UpdateScene scene(*keys);
    scene.server.Serve("/products/Tremolynx/version.php", c.text);
    scene.answers = {true};
    auto window = scene.MakeWindow();
    window->show();
    UpdateScene::RunFlow(*window);
    EXPECT_EQ(testing::ErrorLogLines(), QStringList{c.logged}) << c.text.toStdString();
    EXPECT_EQ(scene.messages, QStringList{kCheck});
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(scene.terminations, 0);
    scene.ExpectNothingChanged(false);
  }
}

TEST_F(UpdaterWindowTest, TheProgressBarFollowsEachDownload) {
  UpdateScene scene(*keys);
  // Sent in pieces a while apart, so that Qt reports the download under way.
  const QByteArray program = kNewProgram + "#" + QByteArray(64 * 1024, 'x') + "\n";
  scene.server.Pace(UpdateScene::ProgramPath().toUtf8(), program, 4, 300);
  scene.server.Serve(UpdateScene::ProgramPath().toUtf8() + ".minisig", keys->Sign(program));
  scene.answers = {true, true};
  auto window = scene.MakeWindow();
  std::vector<std::pair<int, int>> shown;  // maximum, position
  QObject::connect(window->progress_bar, &QProgressBar::valueChanged,
                   [&](int value) { shown.emplace_back(window->progress_bar->maximum(), value); });
  window->show();
  UpdateScene::RunFlow(*window);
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
