// Several Web MIDI pages at once beside the movie, over the real bridge and the virtual MIDI
// driver: each page's connection is a session with its own access, queue, inputs and notes, and
// what one leaves behind is released when it goes, without touching another's.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QHash>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

#include "host/bridge/movie_bridge.h"
#include "host/program/program.h"
#include "host/sites/site_access.h"
#include "host/web_midi/web_midi.h"
#include "host/web_midi/web_midi_scheduler.h"
#include "host/web_midi/web_midi_text.h"
#include "support/movie_client.h"
#include "support/program_fixture.h"
#include "support/qt_wait.h"

namespace tremolynx {
namespace {

using testing::ErrorLogLines;
using testing::MovieClient;
using testing::WaitUntil;

constexpr uint64_t kHourUs = 3600'000'000;

QString InAnHour() {
  return QString::number(ProgramTimeNow() + kHourUs);
}

class WebMidiSessionsTest : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    Program::Options options;
    options.ticks = [this] { return now_; };
    StartWindow(std::move(options));
    questions_->access = [this](const QString& origin) { return granted_.contains(origin); };
  }

  // A Web MIDI page of the program's own, connected; its start-up variables are forgotten.
  std::unique_ptr<MovieClient> OwnPage() {
    auto page = MovieClient::WebMidiPage(program_->Bridge().Port());
    EXPECT_TRUE(page->Connected());
    EXPECT_TRUE(page->WaitForVariables(1));  // version
    page->variables.clear();
    return page;
  }

  // A site's Web MIDI page: its relay connects for `site`, asks (without system exclusive), and
  // is granted.
  std::unique_ptr<MovieClient> SitePage(const QString& site) {
    granted_.insert(site, true);
    auto page = MovieClient::WebMidiPage(program_->Bridge().Port(), site);
    EXPECT_TRUE(page->Connected());
    EXPECT_TRUE(page->WaitForVariables(1));
    page->Send("requestAccess", site);
    EXPECT_TRUE(WaitUntil([&] { return page->variables.back().first == "access"; }));
    EXPECT_EQ(page->variables.back().second, "granted " + site);
    page->variables.clear();
    return page;
  }

  // midiAccess, and whether the device list it answered says sysex is enabled.
  static bool Access(MovieClient& client, const QString& sysex) {
    client.Send("midiAccess", sysex);
    const Variables answers = Sync(client);
    EXPECT_EQ(answers.size(), 1u);
    return answers.size() == 1 && answers[0].second.startsWith(R"({"sysex":true)");
  }

  static QStringList Values(const Variables& variables, const QString& name) {
    QStringList values;
    for (const auto& [variable, value] : variables)
      if (variable == name) values.push_back(value);
    return values;
  }

  std::vector<Bytes> SortedSent(size_t output) {
    std::vector<Bytes> sent = outputs_[output]->Sent();
    std::sort(sent.begin(), sent.end());
    return sent;
  }

  QHash<QString, bool> granted_;
  uint32_t now_ = 1000;
};

// Two pages and the movie use Web MIDI together: each has its own access and grant, each command
// is answered to its sender alone, one input message reaches every page that opened it in the
// same words, and a later movie closes neither page.
TEST_F(WebMidiSessionsTest, PagesAndTheMovieUseWebMidiTogetherEachAnsweredAlone) {
  auto own = OwnPage();
  auto site = SitePage("https://site.example");
  EXPECT_TRUE(Access(*own, "1"));
  EXPECT_FALSE(Access(*site, "1"));  // granted without system exclusive
  movie_->Send("midiAccess", "0");
  EXPECT_EQ(Values(Sync(*movie_), "midiDevices").size(), 1u);
  EXPECT_TRUE(own->variables.empty());
  EXPECT_TRUE(site->variables.empty());
  EXPECT_EQ(program_->WebMidiAccess().SessionCount(), 3u);

  for (MovieClient* page : {own.get(), site.get()}) page->Send("midiOpenInput", "i0");
  Sync(*own);
  Sync(*site);
  ASSERT_TRUE(inputs_[0]->Send(0x90, 60, 100));
  const std::vector<uint8_t> sysex = {0xF0, 0x7E, 0x01, 0xF7};
  ASSERT_TRUE(inputs_[0]->SendSysex(sysex));
  ASSERT_TRUE(inputs_[0]->Send(0x80, 60, 0));
  ASSERT_TRUE(own->WaitForVariables(3));
  ASSERT_TRUE(site->WaitForVariables(2));
  const QStringList heard_own = Values(Sync(*own), "midiMessage");
  const QStringList heard_site = Values(Sync(*site), "midiMessage");
  ASSERT_EQ(heard_own.size(), 3);
  EXPECT_TRUE(heard_own[1].endsWith(",F07E01F7"));
  // The site hears the same messages, stamped alike, but no system exclusive.
  EXPECT_EQ(heard_site, (QStringList{heard_own[0], heard_own[2]}));
  EXPECT_TRUE(movie_->variables.empty());  // it opened nothing

  // A new movie takes the movie's place; the pages stay, with their inputs.
  auto next = std::make_unique<MovieClient>(program_->Bridge().Port());
  ASSERT_TRUE(movie_->WaitForDisconnect());
  EXPECT_EQ(movie_->CloseCode(), 4001);
  ASSERT_TRUE(inputs_[0]->Send(0x90, 61, 100));
  ASSERT_TRUE(own->WaitForVariables(1));
  ASSERT_TRUE(site->WaitForVariables(1));
  EXPECT_TRUE(own->Connected());
  EXPECT_TRUE(site->Connected());
  EXPECT_EQ(program_->WebMidiAccess().SessionCount(), 2u);
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

// A page that goes takes along what it scheduled and the notes it left sounding, and only those:
// another page's note on the same device keeps sounding and its scheduled message still goes out.
// The movie's own Web MIDI ends with the movie, when another takes its place.
TEST_F(WebMidiSessionsTest, APageThatGoesReleasesItsOwnNotesAndDropsItsOwnSchedule) {
  auto first = OwnPage();
  auto second = SitePage("https://site.example");
  Access(*first, "0");
  Access(*second, "0");
  Access(*movie_, "0");
  first->Send("midiSend", "o1,0,903C64");
  first->Send("midiSend", "o1," + InAnHour() + ",803C00");
  second->Send("midiSend", "o1,0,903E64");
  second->Send("midiSend", "o1," + InAnHour() + ",803E00");
  movie_->Send("midiSend", "o1,0,904064");
  Sync(*first);
  Sync(*second);
  Sync(*movie_);
  ASSERT_TRUE(WaitUntil([&] { return outputs_[1]->MessageCount() == 3; }));
  EXPECT_EQ(program_->WebMidiAccess().PendingCount(), 2u);

  outputs_[1]->Clear();
  first.reset();  // the tab is closed
  ASSERT_TRUE(WaitUntil([&] { return program_->WebMidiAccess().SessionCount() == 2; }));
  EXPECT_EQ(outputs_[1]->Sent(), (std::vector<Bytes>{{0x80, 60, 0}}));
  EXPECT_EQ(program_->WebMidiAccess().PendingCount(), 1u);

  // The second page goes on.
  second->Send("midiSend", "o1,0,913E64");
  Sync(*second);
  ASSERT_TRUE(WaitUntil([&] { return outputs_[1]->MessageCount() == 2; }));

  outputs_[1]->Clear();
  auto next = std::make_unique<MovieClient>(program_->Bridge().Port());
  ASSERT_TRUE(movie_->WaitForDisconnect());
  ASSERT_TRUE(WaitUntil([&] { return program_->WebMidiAccess().SessionCount() == 1; }));
  EXPECT_EQ(outputs_[1]->Sent(), (std::vector<Bytes>{{0x80, 64, 0}}));
  EXPECT_EQ(program_->WebMidiAccess().PendingCount(), 1u);
  EXPECT_TRUE(second->Connected());
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

// Removing a site closes each of its pages at once (4002) with what they scheduled, opened and
// left sounding; the program's own page and another site's stay as they were.
TEST_F(WebMidiSessionsTest, RemovingASiteEndsItsPagesAndNoOther) {
  const QString removed = "https://removed.example";
  auto own = OwnPage();
  auto other = SitePage("https://other.example");
  auto page = SitePage(removed);
  auto again = SitePage(removed);  // a second tab of the same site
  const size_t openers = inputs_[1]->OpenerCount();
  for (MovieClient* client : {own.get(), other.get(), page.get(), again.get()}) {
    Access(*client, "0");
    client->Send("midiOpenInput", "i1");
  }
  page->Send("midiSend", "o2,0,903C64");
  page->Send("midiSend", "o2," + InAnHour() + ",803C00");
  own->Send("midiSend", "o2,0,903E64");
  for (MovieClient* client : {own.get(), other.get(), page.get(), again.get()}) Sync(*client);
  ASSERT_TRUE(WaitUntil([&] { return outputs_[2]->MessageCount() == 2; }));
  EXPECT_EQ(inputs_[1]->OpenerCount(), openers + 1);  // one device, opened once for all

  outputs_[2]->Clear();
  program_->AllowedSites().RemoveAllowed(removed);
  for (MovieClient* client : {page.get(), again.get()}) {
    ASSERT_TRUE(client->WaitForDisconnect());
    EXPECT_EQ(client->CloseCode(), 4002);
    EXPECT_EQ(client->CloseReason(), "This site may no longer use Tremolynx");
  }
  EXPECT_EQ(program_->WebMidiAccess().SessionCount(), 2u);
  EXPECT_EQ(program_->WebMidiAccess().PendingCount(), 0u);
  EXPECT_EQ(outputs_[2]->Sent(), (std::vector<Bytes>{{0x80, 60, 0}}));

  ASSERT_TRUE(inputs_[1]->Send(0x90, 1, 1));
  ASSERT_TRUE(own->WaitForVariables(1));
  ASSERT_TRUE(other->WaitForVariables(1));
  EXPECT_TRUE(ErrorLogLines().isEmpty());

  // Once the last page that opened it has gone, the input closes.
  own.reset();
  other.reset();
  ASSERT_TRUE(WaitUntil([&] { return program_->WebMidiAccess().SessionCount() == 0; }));
  EXPECT_EQ(inputs_[1]->OpenerCount(), openers);
}

// A page's commands wait for none of the movie's: the movie's alert is on screen while a page
// sends and hears its answers. The page's frames keep the program alive.
TEST_F(WebMidiSessionsTest, APageWaitsForNoneOfTheMoviesCommandsAndKeepsTheProgramAlive) {
  auto page = OwnPage();
  bool answered_meanwhile = false;
  questions_->alert = [&](const QString&) {
    QEventLoop modal;  // as a modal box does
    QTimer::singleShot(0, &modal, [&] {
      page->Send("midiAccess", "0");
      page->Send("midiSend", "o0,0,903C64");
      answered_meanwhile = Values(Sync(*page), "midiDevices").size() == 1 &&
                           WaitUntil([&] { return outputs_[0]->MessageCount() == 1; });
      modal.quit();
    });
    modal.exec();
  };
  movie_->Send("alert", "hello");
  movie_->Send("midiClock", "after");
  ASSERT_TRUE(movie_->WaitForVariables(1));
  EXPECT_TRUE(answered_meanwhile);

  ++now_;
  page->Send("keepAlive");
  EXPECT_TRUE(WaitUntil([&] { return program_->MovieWatchdog().LastCommandTick() == now_; }));
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

// A page runs the Web MIDI commands and no others: the movie's commands are refused with a line
// in the log, and a frame naming another site than its relay's is dropped.
TEST_F(WebMidiSessionsTest, APageRunsOnlyTheWebMidiCommands) {
  auto own = OwnPage();
  auto site = SitePage("https://site.example");
  own->Send("noteOn", "0,60,100");
  own->Send("keepAlive");
  site->Send("setBaseURL", "https://site.example/");
  site->SendFrom("https://elsewhere.example", "midiClock", "not mine");
  Sync(*own);
  EXPECT_TRUE(Sync(*site).empty());
  // The two pages' commands run each in their own order, not in one.
  QStringList logged = ErrorLogLines();
  logged.sort();
  EXPECT_EQ(logged,
            (QStringList{"Command noteOn refused: not for a Web MIDI page",
                         "Command setBaseURL from https://site.example refused: not for a Web MIDI "
                         "page"}));
  EXPECT_EQ(outputs_[0]->MessageCount(), 0u);
  EXPECT_TRUE(movie_->Connected());
}

// The bounds: a page's scheduled messages are bounded on their own and all pages' together, and
// past kMaxSessions pages a new one is refused at the upgrade, logged once.
TEST_F(WebMidiSessionsTest, PagesAreBoundedInNumberAndInWhatTheyScheduleTogether) {
  // A send of the most messages one page may have waiting.
  QString full = "o0," + InAnHour() + ",";
  full += QString("F8").repeated(WebMidiScheduler::kMaxPending);
  constexpr size_t kFilling =
      WebMidiScheduler::SharedBound::kMaxPending / WebMidiScheduler::kMaxPending;
  std::vector<std::unique_ptr<MovieClient>> pages;
  while (pages.size() < MovieBridge::kMaxSessions) pages.push_back(OwnPage());
  for (size_t i = 0; i <= kFilling; ++i) {
    Access(*pages[i], "0");
    pages[i]->Send("midiSend", full);
    Sync(*pages[i]);
  }
  EXPECT_EQ(program_->WebMidiAccess().PendingCount(), WebMidiScheduler::SharedBound::kMaxPending);
  pages[0]->Send("midiSend", "o0," + InAnHour() + ",F8");  // its own bound
  Sync(*pages[0]);

  auto refused = MovieClient::WebMidiPage(program_->Bridge().Port());
  EXPECT_FALSE(refused->Connected());
  auto again = MovieClient::WebMidiPage(program_->Bridge().Port());
  EXPECT_FALSE(again->Connected());
  EXPECT_EQ(ErrorLogLines(),
            (QStringList{"midiSend: 262144 messages or 134217728 bytes are waiting to be sent for "
                         "all pages together; further scheduled messages are refused until some "
                         "have gone out",
                         "midiSend: 65536 messages or 67108864 bytes are waiting to be sent; "
                         "further scheduled messages are refused until some have gone out",
                         "A Web MIDI page was refused: 32 are connected already"}));

  // A page that goes makes room for another, and what it scheduled for the others.
  pages[0].reset();
  ASSERT_TRUE(
      WaitUntil([&] { return program_->Bridge().SessionCount() < MovieBridge::kMaxSessions; }));
  auto admitted = OwnPage();
  Access(*admitted, "0");
  admitted->Send("midiSend", "o0," + InAnHour() + ",F8");
  Sync(*admitted);
  EXPECT_EQ(program_->WebMidiAccess().PendingCount(),
            WebMidiScheduler::SharedBound::kMaxPending - WebMidiScheduler::kMaxPending + 1);
}

// One site takes at most kMaxSessionsPerSite places: its next page, granted, is closed with
// "try again later", logged once; other pages still get in.
TEST_F(WebMidiSessionsTest, OneSiteTakesNoMoreThanItsShareOfThePlaces) {
  const QString site = "https://many.example";
  std::vector<std::unique_ptr<MovieClient>> pages;
  while (pages.size() < MovieBridge::kMaxSessionsPerSite) pages.push_back(SitePage(site));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = MovieClient::WebMidiPage(program_->Bridge().Port(), site);
    refused->Send("requestAccess", site);
    ASSERT_TRUE(refused->WaitForDisconnect());
    EXPECT_EQ(refused->CloseCode(), 4003);
    EXPECT_EQ(refused->CloseReason(), "Too many Web MIDI pages are connected");
  }
  EXPECT_EQ(ErrorLogLines(), QStringList{"A Web MIDI page of https://many.example was refused: 8 "
                                         "of its pages are connected already"});
  auto other = SitePage("https://other.example");
  auto own = OwnPage();
  EXPECT_EQ(program_->Bridge().SessionCount(), MovieBridge::kMaxSessionsPerSite + 2);
}

}  // namespace
}  // namespace tremolynx
