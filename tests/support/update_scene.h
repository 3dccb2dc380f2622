#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <deque>
#include <string>

#include "host/base/error_log.h"
#include "host/update/updater.h"
#include "support/qt_wait.h"
#include "support/test_files.h"
#include "support/test_http_server.h"

namespace tremolynx::testing {

// Small programs that say they ran by writing a file into their working folder.
inline const QByteArray kOldProgram = "#!/bin/sh\necho old > started\n";
inline const QByteArray kNewProgram = "#!/bin/sh\necho new > started\n";
inline const QByteArray kOldMovie = "<html>old movie</html>";
inline const QByteArray kNewMovie = "<html>new movie</html>";

// The messages of the flow as UpdateScene records them.
inline const QString kCheck = "Q: Do you want to check for an upgrade ?";
inline const QString kInstall = "Q: An upgrade is available. Do you want to install it ?";
inline const QString kNoUpgrade = "N: No upgrade available";
inline const QString kError = "E: Error while downloading update.";

// The build the scene's release is, and its movie's name on the server.
constexpr int kReleaseBuild = 10;
inline const QString kMovieName = "flash.swf";

// The trusted comment a release's file is signed with, as the release tool writes it.
inline QString ReleaseComment(const QString& file_name, int build) {
  return QStringLiteral("tremolynx %1 build %2").arg(file_name).arg(build);
}

inline QByteArray RunTool(const QString& program, const QStringList& arguments) {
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
    RunTool("minisign",
            {"-G", "-W", "-p", folder_.filePath("test.pub"), "-s", folder_.filePath("test.key")});
    public_key = ReadFile(folder_.filePath("test.pub")).toStdString();
  }

  // The .minisig text for `content` with `trusted_comment` (minisign's own when empty),
  // prehashed (minisign's default) or legacy.
  QByteArray Sign(const QByteArray& content, const QString& trusted_comment,
                  bool legacy = false) const {
    const QString file = folder_.filePath("signed");
    EXPECT_TRUE(WriteFile(file, content));
    QStringList arguments{"-S", "-s", folder_.filePath("test.key"), "-m", file};
    if (!trusted_comment.isEmpty()) arguments << "-t" << trusted_comment;
    if (legacy) arguments << "-l";
    RunTool("minisign", arguments);
    return ReadFile(file + ".minisig");
  }

  std::string public_key;

 private:
  QTemporaryDir folder_;
};

// One update: a real HTTP server on loopback offering a good release of build 10, signed with the
// test keys, and a program folder holding an old program (a shell script) and an old movie. The
// flow's messages are answered from `answers` and recorded in `messages`.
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

  // This machine's program on the server: its name, and its path.
  static QString ProgramName() {
    static const QString kName = "tremolynx-linux-" + RunTool("uname", {"-m"}).trimmed();
    return kName;
  }
  static QString ProgramPath() { return "/products/Tremolynx/" + ProgramName(); }

  void ServeRelease(bool legacy) {
    server.Serve("/products/Tremolynx/version.php", "10\r\n");
    server.Serve(ProgramPath().toUtf8(), kNewProgram);
    server.Serve(ProgramPath().toUtf8() + ".minisig",
                 keys_.Sign(kNewProgram, ReleaseComment(ProgramName(), kReleaseBuild), legacy));
    server.Serve("/products/Tremolynx/flash.swf", kNewMovie);
    server.Serve("/products/Tremolynx/flash.swf.minisig",
                 keys_.Sign(kNewMovie, ReleaseComment(kMovieName, kReleaseBuild), legacy));
  }

  // The .minisig text for `content` with `trusted_comment`, from the release's key.
  QByteArray Sign(const QByteArray& content, const QString& trusted_comment) const {
    return keys_.Sign(content, trusted_comment);
  }
  // `content` signed as this release's program.
  QByteArray SignAsProgram(const QByteArray& content) const {
    return Sign(content, ReleaseComment(ProgramName(), kReleaseBuild));
  }

  Updater::Options Options() const { return {program, server_address, public_key}; }

  // Answers the flow's questions, records its messages, counts its ends and starts programs.
  void Hook(Updater& updater) {
    updater.SetMessageHandler([this](Updater::MessageKind kind, const QString& text) {
      const char* tag = kind == Updater::MessageKind::kQuestion ? "Q: "
                        : kind == Updater::MessageKind::kNotice ? "N: "
                                                                : "E: ";
      messages.push_back(tag + text);
      if (kind != Updater::MessageKind::kQuestion) return false;
      EXPECT_FALSE(answers.empty()) << "unexpected question " << text.toStdString();
      const bool yes = !answers.empty() && answers.front();
      if (!answers.empty()) answers.pop_front();
      return yes;
    });
    updater.SetTerminator([this] { ++terminations; });
    updater.SetProgramStarter([this](const QString& program, const QString& folder) {
      started.push_back(program);
      return Updater::StartDetached(program, folder);
    });
  }

  QStringList FolderFiles() const {
    // System: a dangling link too.
    return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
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

}  // namespace tremolynx::testing
