// The page relaying for a site, as the program meets it: it names its site when it connects, and
// takes nothing from the user's own page until the user has granted that site.
#include <gtest/gtest.h>

#include <QHash>
#include <QStringList>
#include <memory>
#include <vector>

#include "host/base/build_number.h"
#include "host/bridge/movie_bridge.h"
#include "host/program/movie_commands.h"
#include "host/program/program.h"
#include "host/sites/site_access.h"
#include "support/movie_client.h"
#include "support/program_fixture.h"
#include "support/qt_wait.h"

namespace tremolynx {
namespace {

using testing::MovieClient;
using testing::WaitUntil;
using Bytes = platform::VirtualOutput::Bytes;
using Variables = std::vector<std::pair<QString, QString>>;

class SiteConnectionTest : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    Program::Options options;
    options.settings_path = folder_.filePath("config.xml");
    StartWindow(std::move(options));
    questions_->access = [this](const QString& origin) {
      asked_.push_back(origin);
      return answers_.value(origin, false);
    };
  }

  // A page relaying for `site` connects and asks for it, as the relay does; waits for the answer.
  std::unique_ptr<MovieClient> Relay(const QString& site) {
    auto relay = std::make_unique<MovieClient>(program_->Bridge().Port(), QString(), site);
    EXPECT_TRUE(relay->Connected());
    const size_t before = relay->variables.size();
    relay->Send("requestAccess", site);
    EXPECT_TRUE(relay->WaitForVariables(before + 1));
    return relay;
  }

  QStringList asked_;
  QHash<QString, bool> answers_;
};

// A site the user does not allow cannot take the program from the user's page: what it sends
// before the answer runs nothing, it alone hears the denial, and it is closed.
TEST_F(SiteConnectionTest, ADeniedSiteIsClosedAndTheUsersPageNoticesNothing) {
  const QString site = "https://never.example";
  auto relay = std::make_unique<MovieClient>(program_->Bridge().Port(), QString(), site);
  relay->SendFrom(site, "noteOn", "0,60,100");
  relay->Send("requestAccess", site);
  ASSERT_TRUE(relay->WaitForDisconnect());
  EXPECT_EQ(relay->variables,
            (Variables{{"version", QString::number(kBuildNumber)}, {"access", "denied " + site}}));
  EXPECT_EQ(asked_, QStringList{site});

  EXPECT_TRUE(movie_->Connected());
  movie_->Send("noteOn", "0,62,100");
  ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() == 1; }));
  EXPECT_EQ(outputs_[0]->Sent(), (std::vector<Bytes>{{0x90, 62, 100}}));
  EXPECT_TRUE(movie_->variables.empty());
}

// Granted, the site's page takes the program over as a newer page would. Nothing the user's page
// set or recorded carries over to it, nor from it to the user's page when that one takes the
// program back: each new page starts where the program started.
TEST_F(SiteConnectionTest, ANewPageStartsFromWhatTheProgramStartedWith) {
  const QString site = "https://site.example";
  answers_[site] = true;
  movie_->Send("setDomain", "localhost");
  movie_->Send("setBaseURL", "/home/user/songs/");
  movie_->Send("directMidiInputLoopBack", "1");
  movie_->Send("startDirectMidiInput", "2");
  movie_->Send("recordSequence");
  ASSERT_TRUE(WaitUntil([&] { return program_->Commands().BaseUrl() == "/home/user/songs/"; }));
  ASSERT_TRUE(inputs_[0]->Send(0x90, 64, 90));  // recorded for the user's page
  ASSERT_TRUE(movie_->WaitForVariables(5));     // and relayed to it

  auto relay = Relay(site);
  EXPECT_EQ(relay->variables.back(), (std::pair<QString, QString>{"access", "granted " + site}));
  ASSERT_TRUE(movie_->WaitForDisconnect());
  EXPECT_EQ(movie_->CloseCode(), 4001);
  ASSERT_TRUE(WaitUntil([&] { return program_->Commands().BaseUrl().empty(); }));
  EXPECT_EQ(program_->Commands().Domain(), "");

  outputs_[0]->Clear();
  relay->variables.clear();
  ASSERT_TRUE(inputs_[0]->Send(0x90, 65, 90));  // neither relayed nor looped back any more
  relay->Send("setBaseURL", "https://site.example/songs/");
  relay->Send("stopRecordSequence");
  ASSERT_TRUE(relay->WaitForVariables(1));
  EXPECT_EQ(relay->variables, (Variables{{"recordSequenceEnd", ""}}));
  EXPECT_EQ(outputs_[0]->MessageCount(), 0u);
  EXPECT_EQ(program_->Commands().BaseUrl(), "https://site.example/songs/");

  MovieClient own_again(program_->Bridge().Port());
  ASSERT_TRUE(relay->WaitForDisconnect());
  ASSERT_TRUE(WaitUntil([&] { return program_->Commands().BaseUrl().empty(); }));
}

// The relay asks for system exclusive messages after its site's origin. The site is the one the
// connection named, the answer names it alone, and of the argument only the wish for sysex counts:
// a second field other than "sysex" is no wish, as before there were any.
TEST_F(SiteConnectionTest, ARelayMayAskForSysexForItsSite) {
  struct Case {
    QString site;
    QString after_origin;
    bool allow;
    QString answer;
    bool sysex_asked;
    bool sysex_granted;
  };
  const Case cases[] = {
      {"https://allowed.example", ",sysex", true, "granted", true, true},
      {"https://denied.example", ",sysex", false, "denied", true, false},
      {"https://garbled.example", ",sysx", true, "granted", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site.toStdString());
    answers_[c.site] = c.allow;
    MovieClient relay(program_->Bridge().Port(), QString(), c.site);
    ASSERT_TRUE(relay.Connected());
    const size_t before = relay.variables.size();
    relay.Send("requestAccess", c.site + c.after_origin);
    ASSERT_TRUE(relay.WaitForVariables(before + 1));
    EXPECT_EQ(relay.variables.back(),
              (std::pair<QString, QString>{"access", c.answer + " " + c.site}));
    EXPECT_EQ(asked_.back(), c.site);
    EXPECT_EQ(questions_->access_sysex, c.sysex_asked);
    EXPECT_EQ(program_->Sites().SysexGranted(c.site), c.sysex_granted);
  }
  EXPECT_EQ(asked_.size(), 3);
}

}  // namespace
}  // namespace tremolynx
