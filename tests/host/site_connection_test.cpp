// The page relaying for a site, as the program meets it: it names its site when it connects, and
// takes nothing from the user's own page until the user has granted that site.
#include <gtest/gtest.h>

#include <QHash>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <vector>

#include "host/base/build_number.h"
#include "host/bridge/movie_bridge.h"
#include "host/program/movie_commands.h"
#include "host/program/program.h"
#include "host/sites/site_access.h"
#include "host/web_midi/web_midi.h"
#include "host/web_midi/web_midi_text.h"
#include "support/movie_client.h"
#include "support/program_fixture.h"
#include "support/qt_wait.h"

namespace tremolynx {
namespace {

using testing::MovieClient;
using testing::WaitUntil;
using Bytes = platform::VirtualOutput::Bytes;

class SiteConnectionTest : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    Program::Options options;
    options.settings_path = folder_.filePath("config.xml");
    options.ticks = [this] { return now_; };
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

  // Sends a command of the user's page and waits until the program has it: every command frame
  // stamps the watchdog as it arrives, on the clock, which is moved on for it.
  void Arrive(const QString& command, const QString& args = {}) {
    ++now_;
    movie_->Send(command, args);
    EXPECT_TRUE(WaitUntil([&] { return program_->MovieWatchdog().LastCommandTick() == now_; }))
        << command.toStdString();
  }

  QStringList asked_;
  QHash<QString, bool> answers_;
  uint32_t now_ = 1000;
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

// A command is answered on the connection that sent it or not at all. The user's page records,
// and while the user is asked about a site it stops recording, plays a note and raises an alert,
// which wait behind the question. Granted, the site takes the program: the page's waiting
// commands go with the page, neither answered to the site nor run, and the site starts from a
// program that records nothing.
TEST_F(SiteConnectionTest, TheWaitingCommandsOfAReplacedPageGoWithIt) {
  const QString site = "https://site.example";
  int alerts = 0;
  questions_->alert = [&](const QString&) { ++alerts; };
  movie_->Send("recordSequence");
  EXPECT_TRUE(Sync(*movie_).empty());
  ASSERT_TRUE(inputs_[0]->Send(0x90, 64, 90));
  questions_->access = [&](const QString&) {
    Arrive("stopRecordSequence");
    Arrive("noteOn", "0,61,100");
    Arrive("alert", "from the user's page");
    return true;
  };

  auto relay = Relay(site);
  ASSERT_TRUE(movie_->WaitForDisconnect());
  EXPECT_EQ(movie_->CloseCode(), 4001);
  relay->Send("stopRecordSequence");
  EXPECT_EQ(Sync(*relay), (Variables{{"version", QString::number(kBuildNumber)},
                                     {"access", "granted " + site},
                                     {"recordSequenceEnd", ""}}));
  EXPECT_EQ(alerts, 0);
  EXPECT_EQ(outputs_[0]->MessageCount(), 0u);
}

// Removing a site in the configuration dialog ends its page at once, with a close of its own:
// what it scheduled is dropped, the input it opened closes, and the notes it left sounding, by
// Web MIDI and by live play, are released. Removing another site leaves it be.
TEST_F(SiteConnectionTest, RemovingASiteEndsItsPageWithWhatItOpenedScheduledAndLeftSounding) {
  const QString site = "https://site.example";
  answers_[site] = true;
  answers_["https://other.example"] = true;
  Relay("https://other.example");  // allowed for good, and replaced at once
  auto relay = Relay(site);
  const size_t openers = inputs_[1]->OpenerCount();  // the program's own input among them
  relay->Send("midiAccess", "0");
  relay->Send("midiOpenInput", "i1");
  relay->Send("midiSend", "o0,0,903C64");
  relay->Send("midiSend", "o0," + QString::number(ProgramTimeNow() + 3600'000'000) + ",803C00");
  relay->Send("noteOn", "0,62,100");
  Sync(*relay);
  ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() == 2; }));
  EXPECT_EQ(program_->WebMidiAccess().PendingCount(), 1u);
  EXPECT_EQ(inputs_[1]->OpenerCount(), openers + 1);

  program_->AllowedSites().RemoveAllowed("https://other.example");
  EXPECT_TRUE(Sync(*relay).empty());
  EXPECT_TRUE(relay->Connected());

  outputs_[0]->Clear();
  program_->AllowedSites().RemoveAllowed(site);
  EXPECT_EQ(program_->AllowedSites().Allowed(), QStringList{});
  ASSERT_TRUE(relay->WaitForDisconnect());
  EXPECT_EQ(relay->CloseCode(), 4002);
  EXPECT_EQ(relay->CloseReason(), "This site may no longer use Tremolynx");
  EXPECT_EQ(program_->WebMidiAccess().PendingCount(), 0u);
  EXPECT_EQ(program_->WebMidiAccess().SessionCount(), 0u);
  EXPECT_EQ(inputs_[1]->OpenerCount(), openers);
  std::vector<Bytes> released = outputs_[0]->Sent();
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<Bytes>{{0x80, 60, 0}, {0x80, 62, 0}}));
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
