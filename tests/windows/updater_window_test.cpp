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
    PublicKey = ReadFile(folder_.filePath("test.pub")).toStdString();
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

  std::string PublicKey;

 private:
  QTemporaryDir folder_;
};

// One update: a real HTTP server on loopback offering a good release of build 10, signed with the
// test keys, and a program folder holding an old program (a shell script) and an old movie. The
// message boxes are answered from Answers and recorded in Messages.
class UpdateScene {
 public:
  explicit UpdateScene(const TestKeys& keys) : PublicKey(keys.PublicKey), keys_(keys) {
    EXPECT_TRUE(Folder.isValid() && Logs.isValid());
    EXPECT_TRUE(WriteFile(Program, kOldProgram));
    EXPECT_TRUE(
        QFile::setPermissions(Program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_TRUE(WriteFile(Movie, kOldMovie));
    ErrorLog::SetExecutablePath(Logs.filePath("tremolynx"));
    ServeRelease(false);
  }

  // A program started here writes into the folder: let it finish before the folder goes.
  ~UpdateScene() {
    if (!Started.isEmpty()) StartedProgram();
  }

  static QString ProgramPath() {
    static const QString path =
        "/products/Tremolynx/tremolynx-linux-" + Run("uname", {"-m"}).trimmed();
    return path;
  }

  void ServeRelease(bool legacy) {
    Server.Serve("/products/Tremolynx/version.php", "10\r\n");
    Server.Serve(ProgramPath().toUtf8(), kNewProgram);
    Server.Serve(ProgramPath().toUtf8() + ".minisig", keys_.Sign(kNewProgram, legacy));
    Server.Serve("/products/Tremolynx/flash.swf", kNewMovie);
    Server.Serve("/products/Tremolynx/flash.swf.minisig", keys_.Sign(kNewMovie, legacy));
  }

  std::unique_ptr<UpdaterWindow> MakeWindow() {
    auto window = std::make_unique<UpdaterWindow>(UpdaterWindow::Options{Program, ServerAddress, PublicKey});
    window->ShowMessage = [this](UpdaterWindow::MessageKind kind, const QString& text) {
      const char* tag = kind == UpdaterWindow::MessageKind::Question ? "Q: "
                        : kind == UpdaterWindow::MessageKind::Notice ? "N: "
                                                           : "E: ";
      Messages.push_back(tag + text);
      if (kind != UpdaterWindow::MessageKind::Question) return false;
      EXPECT_FALSE(Answers.empty()) << "unexpected question " << text.toStdString();
      const bool yes = !Answers.empty() && Answers.front();
      if (!Answers.empty()) Answers.pop_front();
      return yes;
    };
    window->Terminate = [this] { ++Terminations; };
    window->StartProgram = [this](const QString& program, const QString& folder) {
      Started.push_back(program);
      return UpdaterWindow::StartDetached(program, folder);
    };
    return window;
  }

  // The flow as its timer runs it: an error ends up in the log.
  static void RunFlow(UpdaterWindow& window) {
    ErrorLog::Guard([&] { window.RunUpdate(); });
  }

  QStringList FolderFiles() const {
    return QDir(Folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }

  // The old program and movie, untouched, and nothing else but what a started program wrote.
  void ExpectNothingChanged(bool restarted) const {
    EXPECT_EQ(ReadFile(Program), kOldProgram);
    EXPECT_EQ(ReadFile(Movie), kOldMovie);
    QStringList expected{"flash.swf", "tremolynx"};
    if (restarted) expected.insert(1, "started");
    EXPECT_EQ(FolderFiles(), expected);
  }

  // Waits for the program started in the folder to say which one it was.
  QByteArray StartedProgram() const {
    const QString marker = Folder.filePath("started");
    WaitUntil([&] { return ReadFile(marker).endsWith('\n'); }, 20000);
    return ReadFile(marker).trimmed();
  }

  QTemporaryDir Folder;
  QTemporaryDir Logs;
  QString Program = Folder.filePath("tremolynx");
  QString Movie = Folder.filePath("flash.swf");
  TestHttpServer Server;
  QString ServerAddress = Server.Url("");
  std::string PublicKey;  // the test keys' unless a case says otherwise
  std::deque<bool> Answers;
  QStringList Messages;
  int Terminations = 0;
  QStringList Started;

 private:
  const TestKeys& keys_;
};

class UpdaterWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Keys = std::make_unique<TestKeys>(); }
  static void TearDownTestSuite() { Keys.reset(); }

  static inline std::unique_ptr<TestKeys> Keys;
};

TEST_F(UpdaterWindowTest, TheWindowAndItsTimer) {
  UpdateScene scene(*Keys);
  auto window = scene.MakeWindow();
  EXPECT_EQ(window->windowTitle(), "Updating");
  EXPECT_EQ(window->size(), QSize(410, 82));
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(window->logo->pixmap().size(), QSize(180, 38));
  EXPECT_EQ(window->logo->geometry().topLeft(), QPoint(8, 8));
  EXPECT_EQ(window->statusLabel->text(), "updating...");
  EXPECT_TRUE(window->statusLabel->font().bold());
  EXPECT_EQ(window->statusLabel->font().pixelSize(), 15);
  EXPECT_EQ(window->progressBar->size(), QSize(393, 17));
  EXPECT_TRUE(window->rect().contains(window->progressBar->geometry()));
  EXPECT_EQ(window->startDelayTimer->interval(), 1000);
  EXPECT_FALSE(window->startDelayTimer->isActive());

  // Showing starts the timer; a second later the flow runs, once, and stops it.
  scene.Answers = {false};
  window->show();
  EXPECT_TRUE(window->startDelayTimer->isActive());
  ASSERT_TRUE(WaitUntil([&] { return scene.Terminations > 0; }));
  EXPECT_FALSE(window->startDelayTimer->isActive());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(scene.Messages, QStringList{kCheck});
}

TEST_F(UpdaterWindowTest, AReleaseIsInstalledOnlyWhenItIsNewerWholeAndSigned) {
  enum class Outcome { Installed, NothingChanged, Restarted, GoesOn };
  struct Case {
    const char* Name;
    std::function<void(UpdateScene&)> Arrange;  // what differs from a good release of build 10
    std::deque<bool> Answers;
    QStringList Messages;
    Outcome Result;
    qsizetype Requests;
  };
  const auto nothing = [](UpdateScene&) {};
  const QByteArray program = UpdateScene::ProgramPath().toUtf8();
  const Case cases[] = {
      {"update", nothing, {true, true}, {kCheck, kInstall}, Outcome::Installed, 5},
      {"legacy signatures",
       [](UpdateScene& s) { s.ServeRelease(true); },
       {true, true},
       {kCheck, kInstall},
       Outcome::Installed,
       5},
      {"check declined", nothing, {false}, {kCheck}, Outcome::NothingChanged, 0},
      {"same build",
       [](UpdateScene& s) { s.Server.Serve("/products/Tremolynx/version.php", "9"); },
       {true},
       {kCheck, kNoUpgrade},
       Outcome::NothingChanged,
       1},
      {"older build",
       [](UpdateScene& s) { s.Server.Serve("/products/Tremolynx/version.php", "5\nnotes"); },
       {true},
       {kCheck, kNoUpgrade},
       Outcome::NothingChanged,
       1},
      {"install declined",
       nothing,
       {true, false},
       {kCheck, kInstall, kNoUpgrade},
       Outcome::NothingChanged,
       1},
      {"version download fails",
       [](UpdateScene& s) { s.Server.Status("/products/Tremolynx/version.php", 500); },
       {true},
       {kCheck},
       Outcome::NothingChanged,
       1},
      {"no update server",
       [](UpdateScene& s) { s.ServerAddress.clear(); },
       {true},
       {kCheck},
       Outcome::NothingChanged,
       0},
      {"program signed for other content",
       [&](UpdateScene& s) { s.Server.Serve(program, "#!/bin/sh\necho evil > started\n"); },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::GoesOn,
       3},
      {"program signed with another key",
       [](UpdateScene& s) {
         qunsetenv("TREMOLYNX_UPDATE_PUBLIC_KEY");
         s.PublicKey = UpdaterWindow::PublicKeyFromEnvironment();  // the program's own
       },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::GoesOn,
       3},
      {"no valid public key",
       [](UpdateScene& s) { s.PublicKey = "RWQ="; },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::GoesOn,
       3},
      {"program unsigned",
       [&](UpdateScene& s) { s.Server.Status(program + ".minisig", 404); },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::GoesOn,
       3},
      {"program cut short",
       [&](UpdateScene& s) {
         s.Server.Truncate(program, kNewProgram.left(10), kNewProgram.size());
       },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::GoesOn,
       2},
      {"movie signed for other content",
       [](UpdateScene& s) { s.Server.Serve("/products/Tremolynx/flash.swf", "<html>evil</html>"); },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::Restarted,
       5},
      {"movie unsigned",
       [](UpdateScene& s) { s.Server.Status("/products/Tremolynx/flash.swf.minisig", 404); },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::Restarted,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UpdateScene scene(*Keys);
    c.Arrange(scene);
    scene.Answers = c.Answers;
    auto window = scene.MakeWindow();
    window->show();
    UpdateScene::RunFlow(*window);

    EXPECT_EQ(scene.Messages, c.Messages);
    EXPECT_EQ(scene.Server.Requests.size(), c.Requests);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(scene.Terminations, c.Result == Outcome::GoesOn ? 0 : 1);
    // A refused file is logged with the reason.
    const QStringList logged = testing::ErrorLogLines();
    if (c.Result == Outcome::GoesOn || c.Result == Outcome::Restarted)
      EXPECT_TRUE(logged.size() == 1 && logged[0].startsWith("Update /products/Tremolynx/"))
          << logged.join('|').toStdString();
    else
      EXPECT_EQ(logged, QStringList());
    switch (c.Result) {
      case Outcome::Installed:
        EXPECT_EQ(scene.Started, QStringList{scene.Program});
        EXPECT_EQ(scene.StartedProgram(), "new");  // executable, and run in its own folder
        EXPECT_EQ(ReadFile(scene.Program), kNewProgram);
        EXPECT_EQ(ReadFile(scene.Folder.filePath("tremolynx.old")), kOldProgram);
        EXPECT_EQ(ReadFile(scene.Movie), kNewMovie);
        EXPECT_FALSE(QFileInfo(scene.Movie).isExecutable());
        EXPECT_EQ(scene.FolderFiles(),
                  (QStringList{"flash.swf", "started", "tremolynx", "tremolynx.old"}));
        break;
      case Outcome::Restarted:
        EXPECT_EQ(scene.Started, QStringList{scene.Program});
        EXPECT_EQ(scene.StartedProgram(), "old");
        scene.ExpectNothingChanged(true);
        break;
      case Outcome::NothingChanged:
      case Outcome::GoesOn:
        EXPECT_EQ(scene.Started, QStringList());
        scene.ExpectNothingChanged(false);
        break;
    }
  }
}

TEST_F(UpdaterWindowTest, TheEnvironmentReplacesTheBuiltInKey) {
  qunsetenv("TREMOLYNX_UPDATE_PUBLIC_KEY");
  const std::string builtIn = UpdaterWindow::PublicKeyFromEnvironment();
  EXPECT_NE(builtIn, Keys->PublicKey);
  qputenv("TREMOLYNX_UPDATE_PUBLIC_KEY", QByteArray::fromStdString(Keys->PublicKey));
  EXPECT_EQ(UpdaterWindow::PublicKeyFromEnvironment(), Keys->PublicKey);
  qunsetenv("TREMOLYNX_UPDATE_PUBLIC_KEY");
  EXPECT_EQ(UpdaterWindow::PublicKeyFromEnvironment(), builtIn);
}

TEST_F(UpdaterWindowTest, AVersionTextWithoutANumberEndsTheFlowInTheLogWithTheWindowOpen) {
  struct Case {
    QByteArray Text;
    QString Logged;
  };
  const Case cases[] = {
      {"ten\n", "'ten' n'est pas une valeur entière correcte"},
      {" 10\n", "' 10' n'est pas une valeur entière correcte"},
      {"\n10\n", "'' n'est pas une valeur entière correcte"},
      {"", "Index de liste hors limites (0)"},
  };
  for (const Case& c : cases) {
    UpdateScene scene(*Keys);
    scene.Server.Serve("/products/Tremolynx/version.php", c.Text);
    scene.Answers = {true};
    auto window = scene.MakeWindow();
    window->show();
    UpdateScene::RunFlow(*window);
    EXPECT_EQ(testing::ErrorLogLines(), QStringList{c.Logged}) << c.Text.toStdString();
    EXPECT_EQ(scene.Messages, QStringList{kCheck});
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(scene.Terminations, 0);
    scene.ExpectNothingChanged(false);
  }
}

TEST_F(UpdaterWindowTest, TheProgressBarFollowsEachDownload) {
  UpdateScene scene(*Keys);
  // Sent in pieces a while apart, so that Qt reports the download under way.
  const QByteArray program = kNewProgram + "#" + QByteArray(64 * 1024, 'x') + "\n";
  scene.Server.Pace(UpdateScene::ProgramPath().toUtf8(), program, 4, 300);
  scene.Server.Serve(UpdateScene::ProgramPath().toUtf8() + ".minisig", Keys->Sign(program));
  scene.Answers = {true, true};
  auto window = scene.MakeWindow();
  std::vector<std::pair<int, int>> shown;  // maximum, position
  QObject::connect(window->progressBar, &QProgressBar::valueChanged,
                   [&](int value) { shown.emplace_back(window->progressBar->maximum(), value); });
  window->show();
  UpdateScene::RunFlow(*window);
  ASSERT_EQ(ReadFile(scene.Program), program);

  const auto find = [&](std::pair<int, int> report) {
    return std::find(shown.begin(), shown.end(), report) - shown.begin();
  };
  const auto programDone = find({int(program.size()), int(program.size())});
  const auto movieDone = find({int(kNewMovie.size()), int(kNewMovie.size())});
  ASSERT_LT(programDone, qsizetype(shown.size()));
  ASSERT_LT(movieDone, qsizetype(shown.size()));
  EXPECT_LT(programDone, movieDone);
  // The program's download was seen under way, and the bar never ran past its maximum.
  EXPECT_TRUE(std::any_of(shown.begin(), shown.begin() + programDone, [&](auto report) {
    return report.first == program.size() && report.second > 0 && report.second < program.size();
  }));
  for (const auto& [maximum, position] : shown) EXPECT_LE(position, maximum);
}

}  // namespace
}  // namespace tremolynx
