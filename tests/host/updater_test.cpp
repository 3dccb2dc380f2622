/*
 * Runs the updater against a scene with a local test server and a folder holding an old program
 * and movie, then compares questions, requests, log, started programs and files. A test builds a
 * scene with the suite's shared keys, changes what is served or present, sets the answers and runs
 * the flow. The flow has finished when Run() returns, so the checks follow directly. The scene
 * must be arranged before the run, and where a program was started, its own report is read before
 * the folder is listed.
 */
#include "host/update/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFileInfo>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "support/movie_client.h"  // prints QString in failures
#include "support/update_scene.h"

namespace tremolynx {
namespace {

using testing::kCheck;
using testing::kError;
using testing::kInstall;
using testing::kNewMovie;
using testing::kNewProgram;
using testing::kNoUpgrade;
using testing::kOldMovie;
using testing::kOldProgram;
using testing::kReleaseBuild;
using testing::ReadFile;
using testing::ReleaseComment;
using testing::TestKeys;
using testing::UpdateScene;
using testing::WriteFile;

// The members are static because gtest builds a new fixture object for each test, while the one
// key pair lasts for the whole suite.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys = std::make_unique<TestKeys>(); }
  static void TearDownTestSuite() { keys.reset(); }

  // The flow as the window's timer runs it: an error ends up in the log.
  static void RunFlow(UpdateScene& scene) {
    // The hooks go in before Run(), which asks its questions and makes its downloads before it
    // returns.
    Updater updater(scene.Options());
    scene.Hook(updater);
    ErrorLog::Guard([&] { updater.Run(); });
  }

  // Null outside the suite: made in SetUpTestSuite, freed in TearDownTestSuite. Each scene takes
  // it as `*keys`, so a scene must not outlive the suite.
  static inline std::unique_ptr<TestKeys> keys;
};

// Each row starts from a good release and changes one thing, so the outcome can be put down to
// that change. Messages, requests and the log show how far the flow came; the folder shows what it
// left.
TEST_F(UpdaterTest, AReleaseIsInstalledOnlyWhenItIsNewerWholeAndSigned) {
  // kInstalled has both new files in place and the new program started. kNothingChanged ends with
  // one termination but starts nothing. In kRestarted the program passed and the movie did not, so
  // the old program is started again. In kGoesOn the program itself was refused, and nothing is
  // terminated or started.
  enum class Outcome { kInstalled, kNothingChanged, kRestarted, kGoesOn };
  struct Case {
    const char* name;
    std::function<void(UpdateScene&)> arrange;  // what differs from a good release of build 10
    // Given in the order of the questions: {true, false} agrees to the check and declines the
    // install.
    std::deque<bool> answers;
    QStringList messages;
    Outcome result;
    // A full update makes 5: the version text, the program, its signature, the movie, its
    // signature. A refused program stops at 3, a refused movie at 5, and a flow that never asks
    // the server has 0.
    qsizetype requests;
  };
  const auto nothing = [](UpdateScene&) {};
  const QByteArray program = UpdateScene::ProgramPath().toUtf8();
  const QString program_name = UpdateScene::ProgramName();
  // The program's signature with `comment` instead of the release's own.
  const auto program_signed_as = [&](const QString& comment) {
    // `comment` is copied because the parameter is gone by the time the row is run; `program` is a
    // local of the test and can be held by reference. The content signed is the real one, so only
    // the comment can cause the refusal.
    return [&, comment](UpdateScene& s) {
      s.server.Serve(program + ".minisig", s.Sign(kNewProgram, comment));
    };
  };
  // The running build counts as 9, so a text of "9" or "5" offers nothing. For build 10, the
  // signed comments name 8 for the older release and 100 for the number that only begins with 10:
  // the build has to match as a whole.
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
         // The variable has to go first, or the call below would return its value instead of the
         // built-in key.
         qunsetenv("TREMOLYNX_UPDATE_PUBLIC_KEY");
         s.public_key = Updater::PublicKeyFromEnvironment();  // the program's own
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
         // The first ten bytes are served along with the size of the whole. The flow stops at this
         // download, before asking for the signature, which leaves two requests: the version text
         // and the program.
         s.server.Truncate(program, kNewProgram.left(10), kNewProgram.size());
       },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::kGoesOn,
       2},
      // Each signature names its file and build: nothing signed can pass for something else.
      {"version text announces a build the signatures do not name",
       [](UpdateScene& s) { s.server.Serve("/products/Tremolynx/version.php", "999999\n"); },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::kGoesOn,
       3},
      {"an older release, signed as such",
       program_signed_as(ReleaseComment(program_name, kReleaseBuild - 2)),
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::kGoesOn,
       3},
      {"a build number that only begins with the announced one",
       program_signed_as(ReleaseComment(program_name, kReleaseBuild * 10)),
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::kGoesOn,
       3},
      {"minisign's own comment",
       program_signed_as(""),
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::kGoesOn,
       3},
      {"another machine's program",
       program_signed_as(ReleaseComment("tremolynx-linux-elsewhere", kReleaseBuild)),
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::kGoesOn,
       3},
      {"the movie's signed file as the program",
       [&](UpdateScene& s) {
         // Content and signature agree and the build is right; only the file name in the signed
         // comment is wrong.
         s.server.Serve(program, kNewMovie);
         s.server.Serve(program + ".minisig",
                        s.Sign(kNewMovie, ReleaseComment(testing::kMovieName, kReleaseBuild)));
       },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::kGoesOn,
       3},
      {"the program's signed file as the movie",
       [&](UpdateScene& s) {
         // The mirror image of the row above. The program has passed by then, so all five requests
         // are made and the old program is started again.
         s.server.Serve("/products/Tremolynx/flash.swf", kNewProgram);
         s.server.Serve("/products/Tremolynx/flash.swf.minisig", s.SignAsProgram(kNewProgram));
       },
       {true, true},
       {kCheck, kInstall, kError},
       Outcome::kRestarted,
       5},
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
    // After the scene has set up its good release, so that what the row serves replaces it, and
    // before the run.
    c.arrange(scene);
    scene.answers = c.answers;
    RunFlow(scene);

    EXPECT_EQ(scene.messages, c.messages);
    EXPECT_EQ(scene.server.requests.size(), c.requests);
    // A flow that ends with nothing to install counts one termination too; only a refused program
    // leaves the count at 0.
    EXPECT_EQ(scene.terminations, c.result == Outcome::kGoesOn ? 0 : 1);
    // A refused file is logged with the reason.
    const QStringList logged = testing::ErrorLogLines();
    // Exactly one line, and the size is tested first so that logged[0] is not read from an empty
    // list. A declined check, a failed version download or a missing server address logs nothing.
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
        // "started" is written by the new program, so StartedProgram() has to come before this
        // listing. No ".download" file may remain.
        EXPECT_EQ(scene.FolderFiles(),
                  (QStringList{"flash.swf", "started", "tremolynx", "tremolynx.old"}));
        break;
      case Outcome::kRestarted:
        EXPECT_EQ(scene.started, QStringList{scene.program});
        EXPECT_EQ(scene.StartedProgram(), "old");
        // True because the old program was started again; the outcomes that start nothing pass
        // false.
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

TEST_F(UpdaterTest, TheEnvironmentReplacesTheBuiltInKey) {
  qunsetenv("TREMOLYNX_UPDATE_PUBLIC_KEY");
  const std::string built_in = Updater::PublicKeyFromEnvironment();
  // Were the two keys equal, the checks below could not tell which one was returned.
  EXPECT_NE(built_in, keys->public_key);
  qputenv("TREMOLYNX_UPDATE_PUBLIC_KEY", QByteArray::fromStdString(keys->public_key));
  EXPECT_EQ(Updater::PublicKeyFromEnvironment(), keys->public_key);
  qunsetenv("TREMOLYNX_UPDATE_PUBLIC_KEY");
  // The built-in key is back once the variable is gone, so an earlier value is not kept between
  // calls.
  EXPECT_EQ(Updater::PublicKeyFromEnvironment(), built_in);
}

// The number is the whole first line, untrimmed: " 10" fails on its space, and "\n10\n" fails on
// its empty first line though a number follows. An empty text has no first line at all, hence the
// list index error.
TEST_F(UpdaterTest, AVersionTextWithoutANumberEndsTheFlowInTheLog) {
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
    RunFlow(scene);
    EXPECT_EQ(testing::ErrorLogLines(), QStringList{c.logged}) << c.text.toStdString();
    EXPECT_EQ(scene.messages, QStringList{kCheck});
    // Unlike a failed download of the version text, which ends with one termination, this error
    // leaves Run() before any.
    EXPECT_EQ(scene.terminations, 0);
    scene.ExpectNothingChanged(false);
  }
}

// Each download starts its progress afresh and reports it up to its size, never past its total.
TEST_F(UpdaterTest, ReportsTheProgressOfEachDownload) {
  UpdateScene scene(*keys);
  // Sent in pieces a while apart, so that Qt reports the download under way.
  const QByteArray program = kNewProgram + "#" + QByteArray(64 * 1024, 'x') + "\n";
  scene.server.Pace(UpdateScene::ProgramPath().toUtf8(), program, 4, 300);
  // The longer program needs a signature of its own, as the one already served is for kNewProgram.
  scene.server.Serve(UpdateScene::ProgramPath().toUtf8() + ".minisig",
                     scene.SignAsProgram(program));
  scene.answers = {true, true};
  // Built here and not through RunFlow(), because the signals must be connected before Run().
  Updater updater(scene.Options());
  scene.Hook(updater);
  // Starts and reports share one list, so that their order can be compared.
  std::vector<std::pair<qint64, qint64>> reports;  // received, total; (-1, -1) for a start
  QObject::connect(&updater, &Updater::DownloadStarted, [&] { reports.emplace_back(-1, -1); });
  QObject::connect(&updater, &Updater::Progress,
                   [&](qint64 received, qint64 total) { reports.emplace_back(received, total); });
  updater.Run();
  ASSERT_EQ(ReadFile(scene.program), program);

  // The index of the first such report, or reports.size() if there is none, which the ASSERT_LT
  // checks below rule out before the indexes are used as ranges.
  const auto find = [&](std::pair<qint64, qint64> report) {
    return std::find(reports.begin(), reports.end(), report) - reports.begin();
  };
  const auto starts = std::count(reports.begin(), reports.end(), std::pair<qint64, qint64>(-1, -1));
  // Five files are requested but only three downloads are announced: the two signatures start no
  // progress.
  EXPECT_EQ(starts, 3);  // the version text, the program, the movie
  const auto program_done = find({program.size(), program.size()});
  const auto movie_done = find({kNewMovie.size(), kNewMovie.size()});
  ASSERT_LT(program_done, qsizetype(reports.size()));
  ASSERT_LT(movie_done, qsizetype(reports.size()));
  EXPECT_LT(program_done, movie_done);
  // The movie's download starts after the program's ended.
  EXPECT_NE(std::find(reports.begin() + program_done, reports.begin() + movie_done,
                      std::pair<qint64, qint64>(-1, -1)),
            reports.begin() + movie_done);
  // At least one report lies strictly between nothing and the full size, so progress is seen
  // before the end.
  EXPECT_TRUE(std::any_of(reports.begin(), reports.begin() + program_done, [&](auto report) {
    return report.second == program.size() && report.first > 0 && report.first < program.size();
  }));
  for (const auto& [received, total] : reports) {
    // Leaves out the (-1, -1) marks, and reports without a known total.
    if (total > 0) {
      EXPECT_LE(received, total);
    }
  }
}

// Plain http could be changed on its way; only this computer's own loopback is spared that.
TEST_F(UpdaterTest, AsksOnlyAnHttpsServerOrOneOnLoopback) {
  struct Case {
    QString server;  // %1: the test server's port
    bool refused;
    qsizetype requests;  // the test server speaks neither TLS nor IPv6
  };
  // The refused hosts include some that only look local: the loopback address or "localhost" as
  // the start of a longer name, and the address as a user name before "@". The host has to match
  // as a whole. An address without a scheme is refused too, even on loopback.
  const Case cases[] = {
      {"http://example.invalid", true, 0},
      {"http://192.0.2.1:%1", true, 0},
      {"http://127.0.0.1.example.invalid:%1", true, 0},
      {"http://localhost.example.invalid:%1", true, 0},
      {"http://127.0.0.1@example.invalid:%1", true, 0},
      {"ftp://127.0.0.1:%1", true, 0},
      {"127.0.0.1:%1", true, 0},
      // Allowed: asked, whether or not anything answers there.
      {"https://127.0.0.1:%1", false, 0},
      {"http://[::1]:%1", false, 0},
      {"http://localhost:%1", false, 1},
      {"http://127.0.0.1:%1", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server.toStdString());
    UpdateScene scene(*keys);
    scene.server_address = c.server.arg(scene.server.Port());
    scene.answers = {true, false};  // no install: the version check is what is shown here
    RunFlow(scene);
    // A refused server ends the flow as a failed version download does: one termination and no
    // error message.
    EXPECT_EQ(scene.terminations, 1);
    EXPECT_EQ(scene.server.requests.size(), c.requests);
    scene.ExpectNothingChanged(false);
    const QStringList logged = testing::ErrorLogLines();
    if (c.refused) {
      EXPECT_EQ(scene.messages, QStringList{kCheck});
      EXPECT_TRUE(logged.size() == 1 &&
                  logged[0].startsWith("Update " + scene.server_address + ": refused"))
          << logged.join('|').toStdString();
    } else {
      // An allowed server that does not answer logs nothing. Messages are not compared here, since
      // they differ: two of these addresses never reach the test server, while the other two go on
      // to the install question.
      EXPECT_EQ(logged, QStringList());
    }
  }
}

TEST_F(UpdaterTest, FollowsRedirectsOnlyToHttpsOrLoopback) {
  const QByteArray program = UpdateScene::ProgramPath().toUtf8();
  {
    SCOPED_TRACE("a mirror on loopback");
    UpdateScene scene(*keys);
    // Only the program moves; its signature is still fetched from its usual path, and it holds
    // wherever the content came from.
    scene.server.Redirect(program, scene.server.Url("/mirror/program").toUtf8());
    scene.server.Serve("/mirror/program", kNewProgram);
    scene.answers = {true, true};
    RunFlow(scene);
    EXPECT_EQ(testing::ErrorLogLines(), QStringList());
    EXPECT_EQ(ReadFile(scene.program), kNewProgram);
    EXPECT_EQ(scene.StartedProgram(), "new");
  }
  struct Case {
    QByteArray path;  // redirected to plain http elsewhere
    // A signature is logged under the file it belongs to: when flash.swf.minisig is redirected,
    // the line begins with the path of flash.swf, yet names the full target of the redirect.
    QByteArray logged_path;
    QStringList messages;
    bool restarted;
  };
  const Case cases[] = {
      {"/products/Tremolynx/version.php", "/products/Tremolynx/version.php", {kCheck}, false},
      {program, program, {kCheck, kInstall, kError}, false},
      {"/products/Tremolynx/flash.swf.minisig",
       "/products/Tremolynx/flash.swf",
       {kCheck, kInstall, kError},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    UpdateScene scene(*keys);
    scene.server.Redirect(c.path, "http://example.invalid" + c.path);
    scene.answers = {true, true};
    RunFlow(scene);
    EXPECT_EQ(scene.messages, c.messages);
    // A restarted program says so before the folder is looked at.
    if (c.restarted) {
      EXPECT_EQ(scene.StartedProgram(), "old");
    }
    scene.ExpectNothingChanged(c.restarted);
    EXPECT_EQ(
        testing::ErrorLogLines(),
        QStringList{"Update " + c.logged_path + ": refused the redirect to http://example.invalid" +
                    c.path + ": not https (plain http only on loopback)"});
  }
}

// Nothing left in the program's folder is written through: a link at a new file's name is
// removed, never followed.
TEST_F(UpdaterTest, InstallsThroughNoLinkLeftInTheFolder) {
  UpdateScene scene(*keys);
  QTemporaryDir elsewhere;
  const QString victim = elsewhere.filePath("victim");
  ASSERT_TRUE(WriteFile(victim, "victim\n"));
  ASSERT_TRUE(QFile::link(victim, scene.program + ".download"));
  // This link points at nothing. Writing through it would create "created", while writing through
  // the first would overwrite "victim"; the checks below tell the two apart.
  ASSERT_TRUE(QFile::link(elsewhere.filePath("created"), scene.movie + ".download"));
  scene.answers = {true, true};
  RunFlow(scene);

  EXPECT_EQ(testing::ErrorLogLines(), QStringList());
  EXPECT_EQ(ReadFile(victim), "victim\n");
  // QDir::System makes broken links and special files show up in the listing too.
  EXPECT_EQ(
      QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
      QStringList{"victim"});
  EXPECT_FALSE(QFileInfo(scene.program).isSymLink());
  EXPECT_FALSE(QFileInfo(scene.movie).isSymLink());
  EXPECT_EQ(ReadFile(scene.movie), kNewMovie);
  EXPECT_EQ(scene.StartedProgram(), "new");
  EXPECT_EQ(ReadFile(scene.folder.filePath("tremolynx.old")), kOldProgram);
  EXPECT_EQ(scene.FolderFiles(),
            (QStringList{"flash.swf", "started", "tremolynx", "tremolynx.old"}));
}

// A name in the way of the install fails it: the program and the movie stay as they were, the
// very same files, and the old program starts again.
TEST_F(UpdaterTest, AFailedInstallLeavesTheProgramAndTheMovieAsTheyWere) {
  struct Case {
    const char* name;
    QString blocked;  // made a folder, with a file in it
  };
  const Case cases[] = {
      {"the backup's name is a folder", "tremolynx.old"},
      {"the movie's name is a folder", "flash.swf"},
  };
  // Equal contents could also be a copy put back; an equal inode shows the very same file. lstat
  // does not follow links, so a link in the program's place would be noticed.
  const auto inode = [](const QString& path) {
    // The word `struct` is needed because a function is called stat too. Zeroed, so a failed lstat
    // returns 0 and not a stray value.
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
    return status.st_ino;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateScene scene(*keys);
    const QString blocked = scene.folder.filePath(c.blocked);
    // mkdir needs the name to be free, and in the second case the old movie holds it.
    QFile::remove(blocked);
    ASSERT_TRUE(QDir().mkdir(blocked));
    // With a file in it, the folder cannot be taken away by a plain rmdir or replaced by a rename.
    ASSERT_TRUE(WriteFile(blocked + "/kept", "kept"));
    const ino_t program = inode(scene.program);
    const auto permissions = QFileInfo(scene.program).permissions();
    scene.answers = {true, true};
    RunFlow(scene);

    EXPECT_EQ(scene.messages, (QStringList{kCheck, kInstall, kError}));
    EXPECT_EQ(scene.StartedProgram(), "old");
    EXPECT_EQ(inode(scene.program), program);
    EXPECT_EQ(QFileInfo(scene.program).permissions(), permissions);
    EXPECT_EQ(ReadFile(blocked + "/kept"), "kept");
    // In the movie's case the old movie was removed above to make way for the folder, so there is
    // none to compare.
    if (c.blocked != "flash.swf") {
      EXPECT_EQ(ReadFile(scene.movie), kOldMovie);
    }
    QStringList expected{"flash.swf", "started", "tremolynx"};
    // The listing holds no folders, so the blocked name is taken out; for "tremolynx.old", which
    // is not in the list, this does nothing.
    expected.removeOne(c.blocked);
    EXPECT_EQ(scene.FolderFiles(), expected);
    const QStringList logged = testing::ErrorLogLines();
    // A failed install is logged under the program's path on disk, where a refused download is
    // logged under its path on the server.
    EXPECT_TRUE(logged.size() == 1 && logged[0].startsWith("Update " + scene.program + ": "))
        << logged.join('|').toStdString();
  }
}

}  // namespace
}  // namespace tremolynx
