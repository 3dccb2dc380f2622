// The real executable asked for its help or its version, or given a command line it cannot read:
// it answers at once, on a machine without a display, and starts nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "support/loopback.h"
#include "support/qt_wait.h"
#include "support/test_files.h"

namespace tremolynx {
namespace {

using testing::HttpExchange;
using testing::WaitUntil;

std::string Joined(const QStringList& arguments) {
  return ("[" + arguments.join("] [") + "]").toStdString();
}

class CommandLine : public ::testing::Test {
 protected:
  struct Outcome {
    bool ended = false;
    QProcess::ExitStatus exit_status = QProcess::CrashExit;
    int exit_code = -1;
    QString out;
    QString err;
  };

  // The executable and its movie in a folder of their own, so that an error log beside it would
  // be seen, with every folder of the user's in the test's home and a bridge port of its own. No
  // display, and a Qt platform that does not exist: a program that made its application object
  // would end there, with a message.
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    const QDir root(root_.path());
    ASSERT_TRUE(root.mkpath("app") && root.mkpath("home/.config") &&
                root.mkpath("home/.local/state") && root.mkpath("home/.cache"));
    ASSERT_TRUE(QDir().mkdir(root.filePath("home/runtime"),
                             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(QFile::copy(TREMOLYNX_EXECUTABLE, Executable()));
    ASSERT_TRUE(QFile::setPermissions(Executable(), QFile::permissions(TREMOLYNX_EXECUTABLE)));
    ASSERT_TRUE(QFile::copy(TREMOLYNX_MOVIE, root.filePath("app/flash.swf")));

    port_ = testing::FreePort();
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("HOME", root.filePath("home"));
    environment_.insert("XDG_CONFIG_HOME", root.filePath("home/.config"));
    environment_.insert("XDG_STATE_HOME", root.filePath("home/.local/state"));
    environment_.insert("XDG_CACHE_HOME", root.filePath("home/.cache"));
    environment_.insert("XDG_RUNTIME_DIR", root.filePath("home/runtime"));
    environment_.insert("TREMOLYNX_BRIDGE_PORT", QString::number(port_));
    environment_.insert("QT_QPA_PLATFORM", "no-such-platform");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) environment_.remove(name);
  }

  QString Executable() const { return root_.filePath("app/tremolynx"); }
  QString LockFile() const {
    return root_.filePath(QString("home/runtime/tremolynx-%1.lock").arg(port_));
  }

  std::unique_ptr<QProcess> Start(const QStringList& arguments) {
    auto program = std::make_unique<QProcess>();
    program->setProcessEnvironment(environment_);
    program->start(Executable(), arguments);
    return program;
  }

  // Runs the program to its end; a start that did not end by itself within the (generous) bound
  // is killed and reported as not ended.
  Outcome Run(const QStringList& arguments) {
    auto program = Start(arguments);
    Outcome outcome;
    outcome.ended = program->waitForStarted() && program->waitForFinished(20000);
    if (!outcome.ended) {
      program->kill();
      program->waitForFinished();
      return outcome;
    }
    outcome.exit_status = program->exitStatus();
    outcome.exit_code = program->exitCode();
    outcome.out = QString::fromLocal8Bit(program->readAllStandardOutput());
    outcome.err = QString::fromLocal8Bit(program->readAllStandardError());
    return outcome;
  }

  // What a start leaves behind: the instance lock's file (which stays after the program), a
  // listening bridge, anything beside the executable (an error log) or in the user's folders.
  void ExpectNothingStarted() {
    EXPECT_FALSE(QFile::exists(LockFile()));
    EXPECT_EQ(HttpExchange(port_, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "refused");
    EXPECT_EQ(QDir(root_.filePath("app")).entryList(QDir::Files),
              QStringList({"flash.swf", "tremolynx"}));
    for (const char* folder : {"home/.config", "home/.local/state", "home/.cache"})
      EXPECT_EQ(QDir(root_.filePath(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                QStringList())
          << folder;
  }

  QTemporaryDir root_;
  quint16 port_ = 0;
  QProcessEnvironment environment_;
};

TEST_F(CommandLine, HelpAndVersionAnswerAtOnceAndStartNothing) {
  const Outcome help = Run({"--help"});
  ASSERT_TRUE(help.ended);
  EXPECT_EQ(help.exit_status, QProcess::NormalExit);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, QString());
  EXPECT_TRUE(help.out.startsWith("Usage: tremolynx [options] [link]\n")) << help.out.toStdString();
  for (const char* part : {"--help", "--version", "--open", "TREMOLYNX_BRIDGE_PORT",
                           "TREMOLYNX_UPDATE_SERVER", "TREMOLYNX_UPDATE_PUBLIC_KEY"})
    EXPECT_TRUE(help.out.contains(part)) << part;

  const QString version = QStringLiteral("tremolynx %1 (build 9)\n").arg(TREMOLYNX_VERSION);
  const struct {
    QStringList arguments;
    QString out;
  } cases[] = {
      {{"-h"}, help.out},
      {{"--open", "--help", "tremolynx://start"}, help.out},
      {{"--version"}, version},
      {{"-v"}, version},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.arguments));
    const Outcome outcome = Run(c.arguments);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exit_status, QProcess::NormalExit);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.err, QString());
    EXPECT_TRUE(outcome.out.startsWith(c.out)) << outcome.out.toStdString();
  }
  ExpectNothingStarted();
}

// A wrong argument gets its reason and the usage on standard error and the status of a usage
// error, 2; standard output stays empty.
TEST_F(CommandLine, ACommandLineItCannotReadIsRefusedWithTheUsage) {
  const struct {
    QStringList arguments;
    QString problem;
  } cases[] = {
      {{"--bogus"}, "Unknown option 'bogus'."},
      {{"-x"}, "Unknown option 'x'."},
      {{"--open", "--verbose"}, "Unknown option 'verbose'."},
      {{"--help", "--bogus"}, "Unknown option 'bogus'."},
      {{"--open=1"}, "Unexpected value after '--open'."},
      {{"https://example.org/"},
       "'https://example.org/' is neither an option nor a tremolynx: link."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.arguments));
    const Outcome outcome = Run(c.arguments);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.exit_status, QProcess::NormalExit);
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.out, QString());
    EXPECT_TRUE(outcome.err.startsWith("tremolynx: " + c.problem + "\n\nUsage: tremolynx "))
        << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains("TREMOLYNX_BRIDGE_PORT"));
  }
  ExpectNothingStarted();
}

// A help that never reached its reader is no success.
TEST_F(CommandLine, AHelpThatCannotBeWrittenEndsWithStatus1) {
  if (!QFile::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  for (const QStringList& arguments : {QStringList{"--help"}, QStringList{"--version"}}) {
    SCOPED_TRACE(Joined(arguments));
    QProcess program;
    program.setProcessEnvironment(environment_);
    program.setStandardOutputFile("/dev/full");
    program.start(Executable(), arguments);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
  }
  ExpectNothingStarted();
}

// Qt's own -platform reaches Qt: with it, the program that the environment's platform would stop
// starts and serves its page, and the checks above see that start. A help or version asked of a
// second start while it runs is still answered, and leaves it alone.
TEST_F(CommandLine, QtsOwnOptionsReachQtAndARunningProgramStillLetsHelpAnswer) {
  auto program = Start({"-platform", "offscreen"});
  ASSERT_TRUE(program->waitForStarted());
  QByteArray page;
  WaitUntil(
      [&] {
        page = HttpExchange(port_, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return page != "refused" || program->state() == QProcess::NotRunning;
      },
      20000);
  EXPECT_TRUE(page.startsWith("HTTP/1.1 200 OK"))
      << page.left(200).constData() << program->readAllStandardError().constData();
  EXPECT_TRUE(QFile::exists(LockFile()));

  const Outcome version = Run({"--version"});
  ASSERT_TRUE(version.ended);
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(version.out.startsWith("tremolynx ")) << version.out.toStdString();
  EXPECT_EQ(program->state(), QProcess::Running);
  program->kill();
  program->waitForFinished();
}

}  // namespace
}  // namespace tremolynx
