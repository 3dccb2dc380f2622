// Web sites that embed the movie: the user's grant, kept in config.xml, and what a granted site
// may have run. Through the real bridge, on the virtual MIDI driver.
#include "host/sites/origin_access.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <atomic>

#include "host/program/program.h"
#include "host/settings/settings.h"
#include "host/sites/site_access.h"
#include "playback/midi_player.h"
#include "support/midi_file_builder.h"
#include "support/program_fixture.h"
#include "support/qt_wait.h"
#include "support/test_files.h"
#include "support/test_http_server.h"

namespace tremolynx {
namespace {

using testing::ErrorLogLines;
using testing::WaitUntil;
using testing::WriteFile;

TEST(OriginAccessRule, NormalisesOriginsAsTheBrowserWritesThemAndNamesTheirDomain) {
  struct Case {
    QString origin;
    QString normalized;
    QString domain;
  };
  const Case cases[] = {
      {"https://example.org", "https://example.org", "example.org"},
      {"HTTPS://Example.ORG:443", "https://example.org", "example.org"},
      {"http://example.org:443", "http://example.org:443", "example.org:443"},
      {"http://localhost:8080", "http://localhost:8080", "localhost:8080"},
      {"http://localhost:080", "http://localhost", "localhost"},
      {"http://127.0.0.1", "http://127.0.0.1", "127.0.0.1"},
      {"http://[::1]:8080", "http://[::1]:8080", "::1:8080"},
      {"http://[::1]", "http://[::1]", "::1:80"},
      {"https://bücher.example", "https://xn--bcher-kva.example", "xn--bcher-kva.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin.toStdString());
    const std::optional<QString> normalized = OriginAccess::Normalized(c.origin);
    ASSERT_TRUE(normalized);
    EXPECT_EQ(*normalized, c.normalized);
    EXPECT_EQ(OriginAccess::Normalized(*normalized), normalized);
    EXPECT_EQ(OriginAccess::Domain(*normalized), c.domain);
  }
}

// No origin a browser gives a web page, or more than one.
const QString kMalformedOrigins[] = {
    "",
    "null",
    "example.org",
    "https://",
    "https://example.org/",
    "https://example.org/path",
    "https://example.org?query",
    "https://example.org#fragment",
    "https://user@example.org",
    "https://user:secret@example.org",
    "https://example.org:0",
    "https://example.org:65536",
    "https://example.org:",
    "https://exa mple.org",
    "https://exa%6dple.org",
    " https://example.org",
    "https://example.org\n",
    "https://example.org https://other.example",
    "https://[::1",
    "ftp://example.org",
    "file:///home",
    "javascript:alert(1)",
    "https://" + QString(400, 'a') + ".example",
};

TEST(OriginAccessRule, ADenialCoversTheRegistrableDomain) {
  struct Case {
    QString origin;
    QString domain;
  };
  const Case cases[] = {
      {"https://example.org", "example.org"},
      {"http://a.b.example.org:8080", "example.org"},
      {"https://a.b.example.co.uk", "example.co.uk"},
      // Each owner of a name under a shared suffix stands alone.
      {"https://one.github.io", "one.github.io"},
      {"https://co.uk", "co.uk"},
      {"http://localhost:8080", "localhost"},
      {"http://127.0.0.1", "127.0.0.1"},
      {"http://[::1]:8080", "::1"},
      {"https://xn--bcher-kva.example", "xn--bcher-kva.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin.toStdString());
    EXPECT_EQ(OriginAccess::RegistrableDomain(c.origin), c.domain);
  }
}

// A request made while a question is open is denied: no second question on top of the first.
TEST(OriginAccessRule, OneQuestionAtATime) {
  OriginAccess access([] { return 0u; });
  QStringList asked;
  std::optional<OriginAccess::Result> inner;
  const auto ask = [&](const QString& origin) {
    asked.push_back(origin);
    if (!inner)
      inner = access.Request("https://other.example", [&](const QString& nested) {
        asked.push_back(nested);
        return true;
      });
    return true;
  };
  EXPECT_EQ(access.Request("https://site.example", ask), OriginAccess::Result::kAllowed);
  EXPECT_EQ(inner, OriginAccess::Result::kDenied);
  EXPECT_EQ(asked, QStringList{"https://site.example"});
  EXPECT_FALSE(access.Granted("https://other.example"));
  // Not the user's denial: asked once the first question is answered.
  EXPECT_EQ(access.Request("https://other.example", ask), OriginAccess::Result::kAllowed);
}

// The program with its settings in the test's folder; the question to the user answers from
// answers_ (deny when not named) and records who was asked in asked_, both by the origin with
// ",sysex" after it when the question names system exclusive messages. Its clock stands still
// unless the test moves it.
class OriginAccessTest : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    settings_path_ = folder_.filePath("config/config.xml");
  }

  void Start() {
    Program::Options options;
    options.settings_path = settings_path_;
    options.cache_folder = folder_.filePath("cache");
    options.resolve_host = resolve_host_;
    options.ticks = [this] { return ticks_.load(); };
    StartWindow(std::move(options));
    questions_->access = [this](const QString& origin) {
      const QString question = questions_->access_sysex ? origin + ",sysex" : origin;
      asked_.push_back(question);
      return answers_.value(question, false);
    };
  }

  // A restart of the program, its movie connecting again.
  void Restart() {
    movie_.reset();
    program_.reset();
    Start();
  }

  // The movie asks for `origin`; returns the program's answer.
  QString RequestAccess(const QString& origin) {
    const size_t before = movie_->variables.size();
    movie_->Send("requestAccess", origin);
    if (!movie_->WaitForVariables(before + 1)) return "no answer";
    EXPECT_EQ(movie_->variables.back().first, "access");
    return movie_->variables.back().second;
  }

  // Waits until the error log holds `count` lines; returns them.
  QStringList WaitForLogLines(qsizetype count) {
    WaitUntil([&] { return ErrorLogLines().size() >= count; });
    return ErrorLogLines();
  }

  // A short MIDI file in the test's folder, served at /song.mid by `server`; returns its path.
  QString ServeSong(testing::TestHttpServer& server) {
    testing::MidiFileBuilder song(96);
    song.Event(0, 0, 0x90, 60, 100).Event(0, 96, 0x80, 60, 0);
    const QString local = folder_.filePath("song.mid");
    song.Data().SetFileName(local.toStdString());
    song.Data().SaveToFile();
    server.Serve("/song.mid", testing::ReadFile(local));
    return local;
  }

  QStringList StoredOrigins() {
    Settings stored;
    stored.Load(settings_path_);
    return stored.allowed_origins;
  }

  QStringList StoredSysexOrigins() {
    Settings stored;
    stored.Load(settings_path_);
    return stored.sysex_origins;
  }

  // `origin` has the grant of this run: its command is run, not refused.
  bool RunsCommands(const QString& origin) {
    const qsizetype logged = ErrorLogLines().size();
    const size_t sent = outputs_[0]->MessageCount();
    movie_->SendFrom(origin, "noteOn", "0,60,100");
    WaitUntil(
        [&] { return ErrorLogLines().size() > logged || outputs_[0]->MessageCount() > sent; });
    return outputs_[0]->MessageCount() > sent;
  }

  QString settings_path_;
  QHash<QString, bool> answers_;
  QStringList asked_;
  HostResolver resolve_host_;  // none: the system's
  std::atomic<uint32_t> ticks_ = 0;
};

TEST_F(OriginAccessTest, TheUserIsAskedOncePerOriginAndAnAllowedOneIsKeptAtOnce) {
  QDir().mkpath(folder_.filePath("config"));
  ASSERT_TRUE(WriteFile(settings_path_,
                        "<Configuration><AllowedOrigins><Origin>https://listed.example</Origin>"
                        "</AllowedOrigins></Configuration>"));
  Start();
  answers_ = {{"https://yes.example", true}, {"https://no.example", false}};

  EXPECT_EQ(RequestAccess("https://listed.example"), "granted https://listed.example");
  EXPECT_TRUE(asked_.isEmpty());
  // A grant lets the site's own commands run; the movie's own download domain stays the movie's.
  EXPECT_EQ(program_->Commands().Domain(), "");

  EXPECT_EQ(RequestAccess("https://yes.example"), "granted https://yes.example");
  EXPECT_EQ(StoredOrigins(), (QStringList{"https://listed.example", "https://yes.example"}));
  // The answer names the origin as it was asked for; the grant holds for its normalised form.
  EXPECT_EQ(RequestAccess("https://YES.example:443"), "granted https://YES.example:443");
  EXPECT_EQ(asked_, QStringList{"https://yes.example"});

  EXPECT_EQ(RequestAccess("https://no.example"), "denied https://no.example");
  EXPECT_EQ(program_->Commands().Domain(), "");
  EXPECT_EQ(RequestAccess("https://no.example"), "denied https://no.example");
  EXPECT_EQ(asked_, (QStringList{"https://yes.example", "https://no.example"}));
  EXPECT_EQ(StoredOrigins(), (QStringList{"https://listed.example", "https://yes.example"}));

  // A new run remembers who was allowed, and asks again who was denied.
  Restart();
  asked_.clear();
  answers_ = {};
  EXPECT_EQ(RequestAccess("https://yes.example"), "granted https://yes.example");
  EXPECT_EQ(RequestAccess("https://no.example"), "denied https://no.example");
  EXPECT_EQ(asked_, QStringList{"https://no.example"});
  EXPECT_EQ(StoredOrigins(), (QStringList{"https://listed.example", "https://yes.example"}));
  EXPECT_TRUE(ErrorLogLines().isEmpty()) << ErrorLogLines().join('|').toStdString();
}

TEST_F(OriginAccessTest, WhatIsNoWebOriginIsDeniedWithoutAsking) {
  Start();
  qsizetype logged = 0;
  for (const QString& origin : kMalformedOrigins) {
    SCOPED_TRACE(origin.toStdString());
    answers_.insert(origin, true);
    EXPECT_EQ(RequestAccess(origin), "denied " + origin);
    ++logged;
    EXPECT_EQ(WaitForLogLines(logged).size(), logged);
  }
  EXPECT_TRUE(asked_.isEmpty());
  EXPECT_EQ(program_->Commands().Domain(), "");
  EXPECT_EQ(ErrorLogLines()[1], "requestAccess: 'null' is not a web origin; it is denied");
}

TEST_F(OriginAccessTest, WithoutAWindowToAskNoSiteIsAllowed) {
  StartWindow({});  // the window's own question
  EXPECT_EQ(RequestAccess("https://site.example"), "denied https://site.example");
  EXPECT_EQ(ErrorLogLines(),
            QStringList{"No one could be asked whether https://site.example may use the MIDI "
                        "devices; it is denied"});
}

// Only a site granted in this run has its commands run, and a granted site plays.
TEST_F(OriginAccessTest, CommandsOfASiteRunOnlyOnceItIsGranted) {
  QDir().mkpath(folder_.filePath("config"));
  ASSERT_TRUE(WriteFile(settings_path_,
                        "<Configuration><AllowedOrigins><Origin>https://listed.example</Origin>"
                        "</AllowedOrigins></Configuration>"));
  Start();
  answers_ = {{"https://site.example", true}};
  EXPECT_EQ(RequestAccess("https://other.example"), "denied https://other.example");

  const QString refused[] = {"https://site.example",    // not asked for yet
                             "https://listed.example",  // stored, but not asked for in this run
                             "https://other.example",   // denied
                             "",
                             "null",
                             "https://site.example/"};
  for (const QString& origin : refused) movie_->SendFrom(origin, "noteOn", "0,60,100");
  const QStringList logged = WaitForLogLines(std::size(refused));
  ASSERT_EQ(logged.size(), static_cast<qsizetype>(std::size(refused)));
  EXPECT_EQ(logged[0],
            "Command noteOn from https://site.example refused: that site has not been "
            "granted access");
  EXPECT_EQ(logged[3], "Command noteOn from  refused: that site has not been granted access");

  EXPECT_EQ(RequestAccess("https://site.example"), "granted https://site.example");
  movie_->SendFrom("https://site.example", "noteOn", "0,61,100");
  ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() == 1; }));
  EXPECT_EQ(outputs_[0]->Sent(), (std::vector<Bytes>{{0x90, 61, 100}}));
}

// The question is modal, as an alert is: what arrives while it is open waits for the answer, and
// then runs under it.
TEST_F(OriginAccessTest, CommandsArrivingWhileTheUserIsAskedWaitForTheAnswer) {
  Start();
  bool waited = false;
  questions_->access = [&](const QString& origin) {
    asked_.push_back(origin);
    movie_->Send("requestAccess", "https://site.example");
    movie_->SendFrom("https://site.example", "noteOn", "0,62,100");
    QEventLoop question;  // as the modal window does
    QTimer::singleShot(300, &question, &QEventLoop::quit);
    question.exec();
    waited = outputs_[0]->MessageCount() == 0;
    return true;
  };
  EXPECT_EQ(RequestAccess("https://site.example"), "granted https://site.example");
  ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() == 1; }));
  EXPECT_TRUE(waited);
  EXPECT_EQ(outputs_[0]->Sent(), (std::vector<Bytes>{{0x90, 62, 100}}));
  ASSERT_TRUE(movie_->WaitForVariables(2));
  EXPECT_EQ(movie_->variables.back().second, "granted https://site.example");
  EXPECT_EQ(asked_, QStringList{"https://site.example"});
  EXPECT_TRUE(ErrorLogLines().isEmpty()) << ErrorLogLines().join('|').toStdString();
}

TEST_F(OriginAccessTest, ASiteMayNotSteerTheProgram) {
  Start();
  answers_ = {{"https://site.example", true}, {"https://other.example", true}};
  ASSERT_EQ(RequestAccess("https://site.example"), "granted https://site.example");
  asked_.clear();
  const std::pair<QString, QString> withheld[] = {{"setDomain", "localhost"},
                                                  {"update", ""},
                                                  {"Quit", ""},
                                                  {"requestAccess", "https://other.example"}};
  qsizetype logged = 0;
  for (const auto& [command, args] : withheld) {
    movie_->SendFrom("https://site.example", command, args);
    const QStringList lines = WaitForLogLines(++logged);
    ASSERT_EQ(lines.size(), logged);
    EXPECT_EQ(lines.last(), "Command " + command +
                                " from https://site.example refused: not for an embedding site");
  }
  EXPECT_EQ(program_->Commands().Domain(), "");
  EXPECT_FALSE(program_->Commands().Updating());
  EXPECT_NE(program_->Bridge().Port(), 0);
  EXPECT_EQ(terminations_, 0);
  EXPECT_TRUE(asked_.isEmpty());
  EXPECT_EQ(movie_->variables.size(), 1u);  // the grant alone
}

// A site loads MIDI files over http(s) from its own host only, never from the user's disk, even
// when its host is "localhost", the domain under which the movie itself may read every path.
TEST_F(OriginAccessTest, ASiteLoadsFilesFromItselfOnly) {
  testing::TestHttpServer server;
  const QString local = ServeSong(server);
  Start();
  const QString site = "http://127.0.0.1:" + QString::number(server.Port());
  answers_ = {{site, true}, {"http://localhost", true}};

  ASSERT_EQ(RequestAccess(site), "granted " + site);
  movie_->SendFrom(site, "loadMidiFile", server.Url("/song.mid"));
  ASSERT_TRUE(movie_->WaitForVariables(6));
  EXPECT_EQ(movie_->variables.back(), (std::pair<QString, QString>{"loaded", "0"}));

  struct Case {
    QString origin;
    QString command;
    QString address;
  };
  const Case refused[] = {
      {site, "loadMidiFile", local},
      {site, "loadAndPlayMidiFile", "file://" + local},
      {site, "loadMidiFile", "http://127.0.0.2:" + QString::number(server.Port()) + "/song.mid"},
      {"http://localhost", "loadMidiFile", local},
      {"http://localhost", "loadAndPlayMidiFile", "file://" + local},
  };
  ASSERT_EQ(RequestAccess("http://localhost"), "granted http://localhost");
  // The movie's own domain reads every path; a site's loads never go by it.
  movie_->Send("setDomain", "localhost");
  ASSERT_TRUE(WaitUntil([&] { return program_->Commands().Domain() == "localhost"; }));
  size_t variables = movie_->variables.size();
  qsizetype logged = 0;
  for (const Case& c : refused) {
    SCOPED_TRACE((c.origin + " " + c.address).toStdString());
    movie_->SendFrom(c.origin, c.command, c.address);
    const QStringList lines = WaitForLogLines(++logged);
    ASSERT_EQ(lines.size(), logged);
    EXPECT_TRUE(lines.last().startsWith("Command " + c.command + " from " + c.origin +
                                        " refused: only addresses of " + c.origin))
        << lines.last().toStdString();
    // The site hears of the refusal as the movie would, and of nothing else.
    ASSERT_TRUE(movie_->WaitForVariables(++variables));
    EXPECT_EQ(movie_->variables.back(), (std::pair<QString, QString>{"loaded", "-2"}));
  }
  EXPECT_EQ(movie_->variables.size(), variables);
  EXPECT_FALSE(program_->Components().Player().Play());

  // The movie's own rule is as it was.
  movie_->Send("loadMidiFile", local);
  ASSERT_TRUE(movie_->WaitForVariables(variables + 5));
  EXPECT_EQ(movie_->variables.back(), (std::pair<QString, QString>{"loaded", "0"}));
}

// A site's name that answers with an address of the user's own machine (DNS rebinding) loads
// nothing from there; a site that is itself on the loopback address still loads from itself.
TEST_F(OriginAccessTest, ASiteWhoseNameResolvesToTheUsersMachineLoadsNothingFromIt) {
  testing::TestHttpServer server;
  ServeSong(server);
  QStringList resolved;
  resolve_host_ = [&](const QString& host) {
    resolved.push_back(host);
    return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
  };
  Start();
  const QString port = QString::number(server.Port());
  const QString named = "http://songs.invalid:" + port;
  const QString itself = "http://127.0.0.1:" + port;
  answers_ = {{named, true}, {itself, true}};

  ASSERT_EQ(RequestAccess(named), "granted " + named);
  for (const char* command : {"loadMidiFile", "loadAndPlayMidiFile"}) {
    const size_t variables = movie_->variables.size();
    movie_->SendFrom(named, command, named + "/song.mid");
    ASSERT_TRUE(movie_->WaitForVariables(variables + 1));
    EXPECT_EQ(movie_->variables.back(), (std::pair<QString, QString>{"loaded", "-2"}));
  }
  EXPECT_EQ(ErrorLogLines(),
            QStringList({"Command loadMidiFile from " + named +
                             " refused: songs.invalid resolves to 127.0.0.1, an address outside "
                             "the public internet",
                         "Command loadAndPlayMidiFile from " + named +
                             " refused: songs.invalid resolves to 127.0.0.1, an address outside "
                             "the public internet"}));
  EXPECT_EQ(resolved, QStringList({"songs.invalid", "songs.invalid"}));  // once per load
  EXPECT_TRUE(server.requests.isEmpty());
  EXPECT_FALSE(program_->Components().Player().Play());

  ASSERT_EQ(RequestAccess(itself), "granted " + itself);
  const size_t variables = movie_->variables.size();
  movie_->SendFrom(itself, "loadMidiFile", itself + "/song.mid");
  ASSERT_TRUE(movie_->WaitForVariables(variables + 5));
  EXPECT_EQ(movie_->variables.back(), (std::pair<QString, QString>{"loaded", "0"}));
  EXPECT_EQ(server.requests, QVector<QByteArray>{"/song.mid"});
  EXPECT_EQ(resolved.size(), 2);
  EXPECT_EQ(ErrorLogLines().size(), 2);
}

// A site cannot bring the question back again and again: its denial covers its registrable
// domain for the run, and after a few denials no site is asked for a while.
TEST_F(OriginAccessTest, ASiteCannotBringTheQuestionBackAgainAndAgain) {
  Start();
  EXPECT_EQ(RequestAccess("https://a.evil.co.uk"), "denied https://a.evil.co.uk");
  EXPECT_EQ(RequestAccess("http://b.evil.co.uk:8080"), "denied http://b.evil.co.uk:8080");
  EXPECT_EQ(RequestAccess("https://evil.co.uk"), "denied https://evil.co.uk");
  EXPECT_EQ(asked_, QStringList{"https://a.evil.co.uk"});

  EXPECT_EQ(RequestAccess("https://second.example"), "denied https://second.example");
  answers_ = {{"https://fourth.example", true}, {"https://third.example", false}};
  EXPECT_EQ(RequestAccess("https://third.example"), "denied https://third.example");
  EXPECT_EQ(asked_.size(), 3);
  EXPECT_EQ(ErrorLogLines(), QStringList{"requestAccess: 3 sites were denied in a row; no site "
                                         "is asked for the next 10 minutes"});
  // The next site is not asked, though the user would allow it.
  EXPECT_EQ(RequestAccess("https://fourth.example"), "denied https://fourth.example");
  EXPECT_EQ(asked_.size(), 3);
  ticks_ += OriginAccess::kQuietMs - 1;
  EXPECT_EQ(RequestAccess("https://fourth.example"), "denied https://fourth.example");
  ticks_ += 1;
  EXPECT_EQ(RequestAccess("https://fourth.example"), "granted https://fourth.example");
  EXPECT_EQ(asked_.last(), "https://fourth.example");
  // The denied domains stay denied for the run.
  EXPECT_EQ(RequestAccess("https://c.evil.co.uk"), "denied https://c.evil.co.uk");
  EXPECT_EQ(asked_.size(), 4);
}

// The user's choice holds for the sites allowed for good, whatever else is denied.
TEST_F(OriginAccessTest, SitesAllowedForGoodAreGrantedAlongsideDeniedOnes) {
  QDir().mkpath(folder_.filePath("config"));
  ASSERT_TRUE(WriteFile(settings_path_,
                        "<Configuration><AllowedOrigins><Origin>https://good.site.example</Origin>"
                        "</AllowedOrigins></Configuration>"));
  Start();
  for (const QString origin :
       {"https://a.example", "https://b.example", "https://bad.site.example"})
    EXPECT_EQ(RequestAccess(origin), "denied " + origin);
  EXPECT_EQ(RequestAccess("https://good.site.example"), "granted https://good.site.example");
}

// Removed from the sites allowed for good: kept at once, and its grant ends with it.
TEST_F(OriginAccessTest, ARemovedSiteIsAskedAgainAtItsNextRequest) {
  QDir().mkpath(folder_.filePath("config"));
  ASSERT_TRUE(WriteFile(settings_path_,
                        "<Configuration><AllowedOrigins><Origin>https://listed.example</Origin>"
                        "<Origin>https://other.example</Origin></AllowedOrigins></Configuration>"));
  Start();
  AllowedSiteList& choice = program_->AllowedSites();
  EXPECT_EQ(choice.Allowed(), (QStringList{"https://listed.example", "https://other.example"}));
  ASSERT_EQ(RequestAccess("https://listed.example"), "granted https://listed.example");
  ASSERT_TRUE(RunsCommands("https://listed.example"));

  choice.RemoveAllowed("https://listed.example");
  EXPECT_EQ(StoredOrigins(), QStringList{"https://other.example"});
  EXPECT_EQ(choice.Allowed(), QStringList{"https://other.example"});
  EXPECT_FALSE(RunsCommands("https://listed.example"));
  EXPECT_EQ(RequestAccess("https://listed.example"), "denied https://listed.example");
  EXPECT_EQ(asked_, QStringList{"https://listed.example"});
}

// A grant with system exclusive messages, which can rewrite a device's settings, is the user's
// choice apart: asked for by name, kept apart, and never had by a site granted without it.
TEST_F(OriginAccessTest, SysexIsGrantedOnlyWhenTheUserAllowedItForThatSite) {
  const QString site = "https://site.example";
  const QString remove = "(the user removes the site)";
  struct Step {
    QString request;  // the argument of requestAccess, or `remove`
    QString answer;
  };
  struct Case {
    const char* name;
    QString file;  // the lists in config.xml before the start
    QHash<QString, bool> answers;
    std::vector<Step> steps;
    QStringList asked;
    bool sysex_granted;
    QStringList stored;  // allowed_origins, then sysex_origins, read back from config.xml
    QStringList stored_sysex;
  };
  const QString allowed = "<AllowedOrigins><Origin>" + site + "</Origin></AllowedOrigins>";
  const QString with_sysex = allowed + "<SysexOrigins><Origin>" + site + "</Origin></SysexOrigins>";
  const Case cases[] = {
      {"asked and allowed",
       "",
       {{site + ",sysex", true}},
       {{site + ",sysex", "granted " + site},
        {"HTTPS://Site.example:443,sysex", "granted HTTPS://Site.example:443"}},
       {site + ",sysex"},
       true,
       {site},
       {site}},
      {"asked and denied",
       "",
       {{site, true}},
       {{site + ",sysex", "denied " + site}},
       {site + ",sysex"},
       false,
       {},
       {}},
      {"granted without sysex in this run, asked again with it",
       "",
       {{site, true}, {site + ",sysex", true}},
       {{site, "granted " + site}, {site + ",sysex", "granted " + site}, {site, "granted " + site}},
       {site, site + ",sysex"},
       true,
       {site},
       {site}},
      // Denying the sysex it asks for leaves the grant it had.
      {"stored without sysex, asked again with it and denied",
       allowed,
       {{site, true}},
       {{site + ",sysex", "denied " + site}, {site, "granted " + site}},
       {site + ",sysex"},
       false,
       {site},
       {}},
      {"stored with sysex: granted at once, with or without it",
       with_sysex,
       {},
       {{site, "granted " + site}, {site + ",sysex", "granted " + site}},
       {},
       true,
       {site},
       {site}},
      {"removed: the sysex grant goes with it",
       with_sysex,
       {{site, true}},
       {{site + ",sysex", "granted " + site}, {remove, ""}, {site, "granted " + site}},
       {site},
       false,
       {site},
       {}},
  };
  QDir().mkpath(folder_.filePath("config"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The program before keeps its settings as it ends: the file is written after.
    movie_.reset();
    program_.reset();
    ASSERT_TRUE(
        WriteFile(settings_path_, ("<Configuration>" + c.file + "</Configuration>").toUtf8()));
    Start();
    answers_ = c.answers;
    asked_.clear();
    for (const Step& step : c.steps) {
      if (step.request == remove)
        program_->AllowedSites().RemoveAllowed(site);
      else
        EXPECT_EQ(RequestAccess(step.request), step.answer) << step.request.toStdString();
    }
    EXPECT_EQ(asked_, c.asked);
    EXPECT_EQ(program_->Sites().SysexGranted(site), c.sysex_granted);
    EXPECT_EQ(program_->Sites().SysexGranted("HTTPS://SITE.example"), c.sysex_granted);
    EXPECT_EQ(StoredOrigins(), c.stored);
    EXPECT_EQ(StoredSysexOrigins(), c.stored_sysex);
    // No grant of another site rubs off.
    EXPECT_FALSE(program_->Sites().SysexGranted("https://other.example"));
  }
  EXPECT_TRUE(ErrorLogLines().isEmpty()) << ErrorLogLines().join('|').toStdString();
}

// Only "<origin>,sysex" asks for sysex; any other second field makes the whole text the origin,
// which is none, and an origin that is none stays none with ",sysex" after it.
TEST_F(OriginAccessTest, ASecondFieldOtherThanSysexIsNoWebOrigin) {
  Start();
  const QString site = "https://site.example";
  answers_ = {{site, true}, {site + ",sysex", true}};
  struct Case {
    QString request;
    QString named;  // the origin it names, as the answer and the log quote it
  };
  const Case cases[] = {
      {site + ",Sysex", site + ",Sysex"},
      {site + ",sysex,", site + ",sysex,"},
      {site + ",sysex ", site + ",sysex "},
      {site + ",0,sysex", site + ",0,sysex"},
      {site + ",", site + ","},
      {"null,sysex", "null"},
      {",sysex", ""},
      {site + "/,sysex", site + "/"},
  };
  QStringList expected_log;
  for (const auto& [request, named] : cases) {
    SCOPED_TRACE(request.toStdString());
    EXPECT_EQ(RequestAccess(request), "denied " + named);
    expected_log << "requestAccess: '" + named + "' is not a web origin; it is denied";
    EXPECT_EQ(WaitForLogLines(expected_log.size()), expected_log);
  }
  EXPECT_TRUE(asked_.isEmpty());
  EXPECT_FALSE(program_->Sites().SysexGranted(site));
  EXPECT_FALSE(program_->Sites().GrantedOrigin(site));
}

}  // namespace
}  // namespace tremolynx
