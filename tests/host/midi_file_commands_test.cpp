/*
 * Plays MIDI files by the movie's commands and checks which variables come back, in which order,
 * along with the bytes sent and the player's state. Two kinds of time run side by side: commands,
 * downloads and reports take real time and are waited for, while the player moves when a test
 * calls Advance. The variables of a connection pile up in its client, so checks count them first
 * and then compare a slice. Expect does this for the usual case of one command and its answer.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <thread>

#include "host/base/error_log.h"
#include "host/bridge/movie_bridge.h"
#include "host/playback/file_playback.h"
#include "host/program/program.h"
#include "host/sites/allowed_site_list.h"
#include "midi/midi_file.h"
#include "platform/virtual/manual_timer_service.h"
#include "playback/midi_player.h"
#include "playback/track_outputs.h"
#include "ports/midi_output_port.h"
#include "support/midi_file_builder.h"
#include "support/movie_client.h"
#include "support/program_fixture.h"
#include "support/qt_wait.h"
#include "support/test_files.h"
#include "support/test_http_server.h"

namespace tremolynx {
namespace {

using testing::ErrorLogLines;
using testing::MidiFileBuilder;
using testing::MovieClient;
using testing::ReadFile;
using testing::WaitUntil;
using testing::WriteFile;
using Variables = std::vector<std::pair<QString, QString>>;

// The movie loads MIDI files from a real HTTP server on loopback, through the real bridge; the
// player's clock is driven by hand.
class MidiFileCommandsTest : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    ASSERT_TRUE(folder_.isValid());

    MidiFileBuilder song(96);
    // The note ends at tick 480, the length of the file. At 96 ticks to a quarter and the standard
    // 120 quarters a minute, 96 ticks last 500 ms and the whole song 2.5 s.
    song.Event(0, 0, 0xC0, 5).Event(0, 0, 0x90, 60, 100).Event(0, 480, 0x80, 60, 0);
    server_.Serve("/songs/song.mid", FileBytes(song, "song.mid"));
    MidiFileBuilder empty(96);
    server_.Serve("/songs/empty.mid", FileBytes(empty, "empty.mid"));
    server_.Serve("/songs/junk.mid", "this is no MIDI file");

    Program::Options options;
    options.timers = &timers_;
    options.cache_folder = folder_.filePath("cache");
    StartWindow(std::move(options));
    // Relative names such as "song.mid" in the tests below depend on these two commands: the base
    // address completes the name and the domain allows its host.
    movie_->Send("setDomain", "127.0.0.1");
    movie_->Send("setBaseURL", server_.Url("/songs/"));
  }

  // Writes the file to disk and returns its bytes for the server. The copy stays in the folder,
  // where the download rule test loads song.mid again as a local file.
  QByteArray FileBytes(MidiFileBuilder& file, const QString& name) {
    const QString path = folder_.filePath(name);
    file.Data().SetFileName(path.toStdString());
    file.Data().SaveToFile();
    return ReadFile(path);
  }

  // Sends a command and waits for `count` more variables; returns them.
  Variables Expect(const QString& command, const QString& args, size_t count) {
    // Counted before the command goes out, so that a quick answer still falls within the slice.
    const size_t before = movie_->variables.size();
    movie_->Send(command, args);
    EXPECT_TRUE(movie_->WaitForVariables(before + count)) << command.toStdString();
    // The slice runs to the end, not to `count`, so a surplus variable that has arrived makes the
    // caller's comparison fail.
    return Variables(movie_->variables.begin() + static_cast<std::ptrdiff_t>(before),
                     movie_->variables.end());
  }

  testing::TestHttpServer server_;
  platform::ManualTimerService timers_;
};

// "loaded" closes the report, so a page that sees it has the position, duration and status
// already. Loading alone leaves the status at 0.
const Variables kLoadReport = {
    {"position", "0"}, {"duration", "480"}, {"status", "0"}, {"sender", "1"}, {"loaded", "0"}};
// Differs from the load report in its status alone: by the time it is sent, the file is playing.
const Variables kPlayReport = {
    {"position", "0"}, {"duration", "480"}, {"status", "1"}, {"sender", "1"}, {"loaded", "0"}};
// Pausing, stopping, reaching the end and loading over a playing file all send this same pair.
const Variables kStopReport = {{"status", "0"}, {"sender", "1"}};

TEST_F(MidiFileCommandsTest, LoadingReportsThePlaybackVariablesInOrder) {
  EXPECT_EQ(Expect("loadMidiFile", "song.mid", 5), kLoadReport);
  EXPECT_FALSE(program_->Components().Player().Play());
  EXPECT_TRUE(program_->Components().Tracks().Active());
  EXPECT_EQ(program_->Components().Tracks().Count(), 1);
  // Element 1 is the duration. A file without events still loads and reports all five variables,
  // with a length of 0.
  EXPECT_EQ(Expect("loadMidiFile", "empty.mid", 5)[1],
            (std::pair<QString, QString>{"duration", "0"}));
}

TEST_F(MidiFileCommandsTest, LoadAndPlayPlaysAndReportsEveryHalfSecond) {
  EXPECT_EQ(Expect("loadAndPlayMidiFile", "song.mid", 5), kPlayReport);
  EXPECT_TRUE(program_->Components().Player().Play());
  timers_.Advance(std::chrono::milliseconds(500));  // 96 ticks
  // The last message is compared because the patch change at the same tick goes out before the
  // note.
  EXPECT_EQ(outputs_[0]->Sent().back(), (platform::VirtualOutput::Bytes{0x90, 60, 100}));
  ASSERT_TRUE(movie_->WaitForVariables(8));  // the 500 ms report
  // The periodic report is shorter than the one after loading: it has neither "status" nor
  // "loaded".
  EXPECT_EQ(Variables(movie_->variables.begin() + 5, movie_->variables.begin() + 8),
            (Variables{{"position", "96"}, {"duration", "480"}, {"sender", "1"}}));
}

TEST_F(MidiFileCommandsTest, TheDownloadRuleDecidesWhatIsFetched) {
  struct Case {
    QString domain;
    QString address;
    // "0" means loaded, "-2" that the rule refused the address and "-1" that it was allowed but
    // could not be fetched.
    QString loaded;
    QString base_url = {};
  };
  const QString port = QString::number(server_.Port());
  const Case cases[] = {
      {"127.0.0.1", server_.Url("/songs/song.mid"), "0"},
      {"127.0.0.1:" + port, server_.Url("/songs/song.mid"), "0"},
      {"127.0.0.1:1", server_.Url("/songs/song.mid"), "-2"},
      {"127.0.0.1", "http://127.0.0.1@localhost:" + port + "/songs/song.mid", "-2"},
      {"127.0.0", server_.Url("/songs/song.mid"), "-2"},  // a prefix of the host is not the host
      {"127.0.0.1", "HTTP://127.0.0.1:" + port + "/songs/song.mid", "-2"},
      {"127.0.0.1", "https://127.0.0.1:" + port + "/songs/song.mid",
       "-1"},  // allowed; no TLS there
      {"127.0.0.1", server_.Url("/songs/missing.mid"), "-1"},
      {"", server_.Url("/songs/song.mid"), "0"},
      {"", folder_.filePath("song.mid"), "-2", ""},
      {"localhost", folder_.filePath("song.mid"), "0", ""},
      {"localhost", "file://" + folder_.filePath("song.mid"), "0"},
      {"127.0.0.1", "song.mid", "0", server_.Url("/songs/")},  // joined to the base address
      {"127.0.0.1", "song.mid", "-1",
       server_.Url("/songs")},  // no slash added: ".../songssong.mid"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.address + " for domain " + c.domain).toStdString());
    // Both values are sent for each case, empty or not, so that nothing carries over from the case
    // before.
    movie_->Send("setDomain", c.domain);
    movie_->Send("setBaseURL", c.base_url);
    // A load that fails answers with "loaded" alone, a good one with the full report of five.
    const Variables report = Expect("loadMidiFile", c.address, c.loaded == "0" ? 5 : 1);
    EXPECT_EQ(report.back(), (std::pair<QString, QString>{"loaded", c.loaded}));
  }
  // Refusals and failed downloads are told to the movie and not written to the log.
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

TEST_F(MidiFileCommandsTest, AFailedDownloadAfterAGoodOneLeavesNothingLoaded) {
  Expect("loadMidiFile", "song.mid", 5);
  // The failed load also takes the earlier song away; it must not stay behind to be played.
  EXPECT_EQ(Expect("loadMidiFile", "missing.mid", 1), (Variables{{"loaded", "-1"}}));
  outputs_[0]->Clear();
  // Playing is answered with status 1 even when nothing is loaded. The stop report follows once
  // the player's time moves.
  EXPECT_EQ(Expect("playMidiFile", "", 1), (Variables{{"status", "1"}}));
  const size_t reported = movie_->variables.size();
  timers_.Advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(outputs_[0]->MessageCount(), 0u);
  ASSERT_TRUE(movie_->WaitForVariables(reported + 2));
  EXPECT_EQ(Variables(movie_->variables.end() - 2, movie_->variables.end()), kStopReport);
}

TEST_F(MidiFileCommandsTest, LoadingDuringPlaybackSendsTheStopReportFirst) {
  Expect("loadAndPlayMidiFile", "song.mid", 5);
  Variables expected = kStopReport;
  expected.insert(expected.end(), kLoadReport.begin(), kLoadReport.end());
  // Two variables for the stop and five for the load. The stop comes first, so its status 0 cannot
  // be taken for that of the new file.
  EXPECT_EQ(Expect("loadMidiFile", "song.mid", 7), expected);
}

TEST_F(MidiFileCommandsTest, AFileThatIsNoMidiFileIsLoggedAndNotReported) {
  movie_->Send("loadMidiFile", "junk.mid");
  // The refused address serves as a marker. Commands are answered in turn, so anything the junk
  // file reported would stand before this one answer and spoil the comparison.
  EXPECT_EQ(Expect("loadMidiFile", "ftp://elsewhere/x.mid", 1), (Variables{{"loaded", "-2"}}));
  EXPECT_EQ(ErrorLogLines(), QStringList{"Invalid MIDI file ID"});
  EXPECT_FALSE(program_->Components().Tracks().Active());
}

TEST_F(MidiFileCommandsTest, TheEndOfAFileIsReportedFromTheTimerThread) {
  Expect("loadAndPlayMidiFile", "song.mid", 5);
  // The player's timer fires on a thread of its own, as the real one does.
  std::thread timer([this] { timers_.Advance(std::chrono::milliseconds(4000)); });
  // No events are handled on this thread while it joins, so the report raised on the timer's
  // thread has to wait until the next line runs the event loop.
  timer.join();
  ASSERT_TRUE(movie_->WaitForVariables(7));
  EXPECT_EQ(Variables(movie_->variables.begin() + 5, movie_->variables.end()), kStopReport);
  EXPECT_FALSE(program_->Playback().Reporting());
}

TEST_F(MidiFileCommandsTest, SeekPauseResumeAndStop) {
  Expect("loadAndPlayMidiFile", "song.mid", 5);
  movie_->Send("seekMidiFile", "240");
  // Seeking sends no variable back, so the position itself is watched.
  ASSERT_TRUE(WaitUntil([&] { return program_->Components().Player().Position() == 240; }));
  // A position that is no number is logged and moves nothing: 240 is still there after the pause.
  movie_->Send("seekMidiFile", "later");
  // Pausing and stopping send the same report. The difference is the position, which a pause keeps
  // at 240 and a stop sets back to 0.
  EXPECT_EQ(Expect("pauseMidiFile", "", 2), kStopReport);
  EXPECT_EQ(program_->Components().Player().Position(), 240);
  EXPECT_FALSE(program_->Components().Tracks().Active());
  EXPECT_EQ(ErrorLogLines(), QStringList{"'later' n'est pas une valeur entière correcte"});

  EXPECT_EQ(Expect("playMidiFile", "", 1), (Variables{{"status", "1"}}));
  EXPECT_TRUE(program_->Components().Player().Play());
  EXPECT_EQ(Expect("stopMidiFile", "", 2), kStopReport);
  EXPECT_EQ(program_->Components().Player().Position(), 0);
  EXPECT_FALSE(program_->Components().Tracks().Active());
  // Stopping switches the tracks off but leaves the output port on, so live play can go on.
  EXPECT_TRUE(program_->Components().OutputPort().Active());
  EXPECT_FALSE(program_->Playback().Reporting());
}

// Pausing and stopping switch the routing off, which used to pause 50 ms per track on the
// user-interface thread: a page that pauses a file of many tracks held every command up.
// A page of another origin starts with no file loaded: it can neither play what the user's page
// loaded nor read its length. The user's page reloaded finds the file where it was.
TEST_F(MidiFileCommandsTest, APageOfAnotherOriginStartsWithNoFileLoaded) {
  struct Case {
    QString site;  // the page's own when empty
    bool keeps_the_file;
  };
  const Case cases[] = {{"", true}, {"https://site.example", false}};
  // The user agrees to whatever origin asks, so the second case turns on what a newly admitted
  // page finds, not on whether it gets in.
  questions_->access = [](const QString&) { return true; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site.isEmpty() ? std::string("the user's page again") : c.site.toStdString());
    Expect("loadMidiFile", "song.mid", 5);
    auto next = std::make_unique<MovieClient>(program_->Bridge().Port(), QString(), c.site);
    ASSERT_TRUE(next->WaitForVariables(1));  // the version
    // A page from another origin gets its version first and must then ask for access, which brings
    // a second variable. The user's own page needs no such step.
    if (!c.site.isEmpty()) {
      next->Send("requestAccess", c.site);
      ASSERT_TRUE(next->WaitForVariables(2));
    }
    ASSERT_TRUE(movie_->WaitForDisconnect());
    // From here the counts start at zero, so the first variable is the answer to the play command.
    next->variables.clear();
    outputs_[0]->Clear();

    next->Send("playMidiFile");
    ASSERT_TRUE(next->WaitForVariables(1));
    // The answer is the same with or without a file, so it does not tell the two cases apart. What
    // follows once time moves does.
    EXPECT_EQ(next->variables[0], (std::pair<QString, QString>{"status", "1"}));
    timers_.Advance(std::chrono::milliseconds(2000));
    if (c.keeps_the_file) {
      ASSERT_TRUE(next->WaitForVariables(4));  // the 500 ms report
      // The variables are the status, then position, duration and sender of the periodic report,
      // which puts the duration at index 2.
      EXPECT_EQ(next->variables[2], (std::pair<QString, QString>{"duration", "480"}));
      ASSERT_TRUE(WaitUntil([&] {
        const auto sent = outputs_[0]->Sent();
        return !sent.empty() && sent.back() == platform::VirtualOutput::Bytes{0x90, 60, 100};
      }));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return next->variables.back() == kStopReport.back(); }));
      EXPECT_EQ(Variables(next->variables.end() - 2, next->variables.end()), kStopReport);
      // 480 is the length of the user's song and must not reach the other page in any variable.
      for (const auto& variable : next->variables) EXPECT_NE(variable.second, "480");
      EXPECT_EQ(outputs_[0]->MessageCount(), 0u);
    }
    // The new page takes the old one's place, so the next round begins with a connected movie, and
    // the fixture's two settings are sent again.
    movie_ = std::move(next);
    movie_->Send("setDomain", "127.0.0.1");
    movie_->Send("setBaseURL", server_.Url("/songs/"));
  }
}

// The user removes a site while its file downloads: the file loads nothing and plays nothing once
// it has arrived. A later request of another site, denied, shows when the load has returned.
TEST_F(MidiFileCommandsTest, AFileStillDownloadingWhenItsSiteIsRemovedNeverLoads) {
  MidiFileBuilder song(96);
  song.Event(0, 0, 0x90, 60, 100).Event(0, 480, 0x80, 60, 0);
  // Served slowly, so that the site can be removed between the request and the last byte.
  server_.Pace("/songs/slow.mid", FileBytes(song, "slow.mid"), 4, 100);
  const QString site = server_.Url("");  // its files are its own
  questions_->access = [&](const QString& origin) { return origin == site; };
  MovieClient relay(program_->Bridge().Port(), QString(), site);
  relay.Send("requestAccess", site);
  // The version and the answer to the request for access.
  ASSERT_TRUE(relay.WaitForVariables(2));
  ASSERT_TRUE(movie_->WaitForDisconnect());

  QTimer remove_while_downloading;
  // The removal has to happen while the load command is waiting for its file, and a timer fires
  // inside that wait. Seeing the request at the server shows that the download has begun.
  QObject::connect(&remove_while_downloading, &QTimer::timeout, [&] {
    if (!server_.requests.contains("/songs/slow.mid")) return;
    // Stopped first, so that the site is removed once.
    remove_while_downloading.stop();
    program_->AllowedSites().RemoveAllowed(site);
  });
  remove_while_downloading.start(5);
  relay.Send("loadAndPlayMidiFile", server_.Url("/songs/slow.mid"));
  // Removing a site also closes the connection of its page, with a code of its own.
  ASSERT_TRUE(relay.WaitForDisconnect());
  EXPECT_EQ(relay.CloseCode(), 4002);

  const QString other = "https://other.example";
  MovieClient later(program_->Bridge().Port(), QString(), other);
  later.Send("requestAccess", other);
  ASSERT_TRUE(later.WaitForVariables(2));
  EXPECT_EQ(later.variables.back(), (std::pair<QString, QString>{"access", "denied " + other}));
  outputs_[0]->Clear();
  // Gives a player started by mistake time to sound its note, which stands at tick 0.
  timers_.Advance(std::chrono::milliseconds(2000));
  EXPECT_FALSE(program_->Components().Player().Play());
  EXPECT_FALSE(program_->Components().File().Active());
  EXPECT_EQ(outputs_[0]->MessageCount(), 0u);
}

TEST_F(MidiFileCommandsTest, PauseAndStopAnswerAtOnceWhateverTheTracks) {
  MidiFileBuilder tracks(96, 16);
  // One note per track, each on its own channel: 0x90 for the first track up to 0x9F for the
  // sixteenth.
  for (int track = 0; track < 16; ++track) tracks.Event(track, 0, 0x90 | track, 60, 100);
  server_.Serve("/songs/tracks.mid", FileBytes(tracks, "tracks.mid"));
  Expect("loadAndPlayMidiFile", "tracks.mid", 5);
  ASSERT_EQ(program_->Components().Tracks().Count(), 16);
  constexpr int kRounds = 20;
  for (int i = 0; i < kRounds; ++i) {
    // The commands are sent without waiting for answers, so the time limit below covers the
    // handling of the whole queue.
    movie_->Send("playMidiFile");
    movie_->Send("pauseMidiFile");
  }
  movie_->Send("playMidiFile");
  movie_->Send("stopMidiFile");
  // "status" "1" for each play, the stop report for each pause and for the stop: all within a
  // generous 5 s, where each pause or stop took 800 ms before.
  const size_t expected = 5 + 3 * (kRounds + 1);
  // Five variables for the load and three for each of 21 rounds, 68 in all.
  ASSERT_TRUE(movie_->WaitForVariables(expected, 5000));
  Variables round = {{"status", "1"}};
  round.insert(round.end(), kStopReport.begin(), kStopReport.end());
  // The last round ends in a stop and not a pause, but both send the same report, so one pattern
  // fits each group of three from index 5 to the end.
  for (size_t i = 5; i < expected; i += 3)
    EXPECT_EQ(Variables(movie_->variables.begin() + i, movie_->variables.begin() + i + 3), round);
  EXPECT_FALSE(program_->Components().Tracks().Active());
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

}  // namespace
}  // namespace tremolynx
