#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <thread>

#include "host/error_log.h"
#include "host/main_window.h"
#include "host/movie_bridge.h"
#include "platform/virtual/manual_timer_service.h"
#include "playback/midi_player.h"
#include "playback/track_outputs.h"
#include "ports/midi_output_port.h"
#include "support/main_window_fixture.h"
#include "support/midi_file_builder.h"
#include "support/movie_client.h"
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
class MidiFileCommandsTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    ASSERT_TRUE(Folder.isValid());

    MidiFileBuilder song(96);
    song.Event(0, 0, 0xC0, 5).Event(0, 0, 0x90, 60, 100).Event(0, 480, 0x80, 60, 0);
    Server.Serve("/songs/song.mid", FileBytes(song, "song.mid"));
    MidiFileBuilder empty(96);
    Server.Serve("/songs/empty.mid", FileBytes(empty, "empty.mid"));
    Server.Serve("/songs/junk.mid", "this is no MIDI file");

    MainWindow::Options options;
    options.Timers = &Timers;
    options.CacheFolder = Folder.filePath("cache");
    StartWindow(std::move(options));
    Movie->Send("setDomain", "127.0.0.1");
    Movie->Send("setBaseURL", Server.Url("/songs/"));
  }

  QByteArray FileBytes(MidiFileBuilder& file, const QString& name) {
    const QString path = Folder.filePath(name);
    file.Data().SetFileName(path.toStdString());
    file.Data().SaveToFile();
    return ReadFile(path);
  }

  // Sends a command and waits for `count` more variables; returns them.
  Variables Expect(const QString& command, const QString& args, size_t count) {
    const size_t before = Movie->Variables.size();
    Movie->Send(command, args);
    EXPECT_TRUE(Movie->WaitForVariables(before + count)) << command.toStdString();
    return Variables(Movie->Variables.begin() + static_cast<std::ptrdiff_t>(before),
                     Movie->Variables.end());
  }

  testing::TestHttpServer Server;
  platform::ManualTimerService Timers;
};

const Variables kLoadReport = {
    {"position", "0"}, {"duration", "480"}, {"status", "0"}, {"sender", "1"}, {"loaded", "0"}};
const Variables kPlayReport = {
    {"position", "0"}, {"duration", "480"}, {"status", "1"}, {"sender", "1"}, {"loaded", "0"}};
const Variables kStopReport = {{"status", "0"}, {"sender", "1"}};

TEST_F(MidiFileCommandsTest, LoadingReportsThePlaybackVariablesInOrder) {
  EXPECT_EQ(Expect("loadMidiFile", "song.mid", 5), kLoadReport);
  EXPECT_FALSE(Window->player->Play());
  EXPECT_TRUE(Window->trackOutputs->Active());
  EXPECT_EQ(Window->trackOutputs->Count(), 1);
  EXPECT_EQ(Expect("loadMidiFile", "empty.mid", 5)[1],
            (std::pair<QString, QString>{"duration", "0"}));
}

TEST_F(MidiFileCommandsTest, LoadAndPlayPlaysAndReportsEveryHalfSecond) {
  EXPECT_EQ(Expect("loadAndPlayMidiFile", "song.mid", 5), kPlayReport);
  EXPECT_TRUE(Window->player->Play());
  Timers.Advance(500);  // 96 ticks
  EXPECT_EQ(Outputs[0]->Sent().back(), (platform::VirtualOutput::Bytes{0x90, 60, 100}));
  ASSERT_TRUE(Movie->WaitForVariables(8));  // the 500 ms report
  EXPECT_EQ(Variables(Movie->Variables.begin() + 5, Movie->Variables.begin() + 8),
            (Variables{{"position", "96"}, {"duration", "480"}, {"sender", "1"}}));
}

TEST_F(MidiFileCommandsTest, TheDownloadRuleDecidesWhatIsFetched) {
  struct Case {
    QString Domain;
    QString Address;
    QString Loaded;
    QString BaseURL = {};
  };
  const QString port = QString::number(Server.Port());
  const Case cases[] = {
      {"127.0.0.1", Server.Url("/songs/song.mid"), "0"},
      {"127.0.0.1:" + port, Server.Url("/songs/song.mid"), "0"},
      {"127.0.0.1:1", Server.Url("/songs/song.mid"), "-2"},
      {"127.0.0.1", "http://127.0.0.1@localhost:" + port + "/songs/song.mid", "-2"},
      {"127.0.0", Server.Url("/songs/song.mid"), "-2"},  // a prefix of the host is not the host
      {"127.0.0.1", "HTTP://127.0.0.1:" + port + "/songs/song.mid", "-2"},
      {"127.0.0.1", "https://127.0.0.1:" + port + "/songs/song.mid",
       "-1"},  // allowed; no TLS there
      {"127.0.0.1", Server.Url("/songs/missing.mid"), "-1"},
      {"", Server.Url("/songs/song.mid"), "0"},
      {"", Folder.filePath("song.mid"), "-2", ""},
      {"localhost", Folder.filePath("song.mid"), "0", ""},
      {"localhost", "file://" + Folder.filePath("song.mid"), "0"},
      {"127.0.0.1", "song.mid", "0", Server.Url("/songs/")},  // joined to the base address
      {"127.0.0.1", "song.mid", "-1", Server.Url("/songs")},  // no slash added: ".../songssong.mid"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.Address + " for domain " + c.Domain).toStdString());
    Movie->Send("setDomain", c.Domain);
    Movie->Send("setBaseURL", c.BaseURL);
    const Variables report = Expect("loadMidiFile", c.Address, c.Loaded == "0" ? 5 : 1);
    EXPECT_EQ(report.back(), (std::pair<QString, QString>{"loaded", c.Loaded}));
  }
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

TEST_F(MidiFileCommandsTest, AFailedDownloadAfterAGoodOneLeavesNothingLoaded) {
  Expect("loadMidiFile", "song.mid", 5);
  EXPECT_EQ(Expect("loadMidiFile", "missing.mid", 1), (Variables{{"loaded", "-1"}}));
  Outputs[0]->Clear();
  EXPECT_EQ(Expect("playMidiFile", "", 1), (Variables{{"status", "1"}}));
  const size_t reported = Movie->Variables.size();
  Timers.Advance(2000);
  EXPECT_EQ(Outputs[0]->MessageCount(), 0u);
  ASSERT_TRUE(Movie->WaitForVariables(reported + 2));
  EXPECT_EQ(Variables(Movie->Variables.end() - 2, Movie->Variables.end()), kStopReport);
}

TEST_F(MidiFileCommandsTest, LoadingDuringPlaybackSendsTheStopReportFirst) {
  Expect("loadAndPlayMidiFile", "song.mid", 5);
  Variables expected = kStopReport;
  expected.insert(expected.end(), kLoadReport.begin(), kLoadReport.end());
  EXPECT_EQ(Expect("loadMidiFile", "song.mid", 7), expected);
}

TEST_F(MidiFileCommandsTest, AFileThatIsNoMidiFileIsLoggedAndNotReported) {
  Movie->Send("loadMidiFile", "junk.mid");
  EXPECT_EQ(Expect("loadMidiFile", "ftp://elsewhere/x.mid", 1), (Variables{{"loaded", "-2"}}));
  EXPECT_EQ(ErrorLogLines(), QStringList{"Invalid MIDI file ID"});
  EXPECT_FALSE(Window->trackOutputs->Active());
}

TEST_F(MidiFileCommandsTest, TheEndOfAFileIsReportedFromTheTimerThread) {
  Expect("loadAndPlayMidiFile", "song.mid", 5);
  // The player's timer fires on a thread of its own, as the real one does.
  std::thread timer([this] { Timers.Advance(4000); });
  timer.join();
  ASSERT_TRUE(Movie->WaitForVariables(7));
  EXPECT_EQ(Variables(Movie->Variables.begin() + 5, Movie->Variables.end()), kStopReport);
  EXPECT_FALSE(Window->playbackReportTimer->isActive());
}

TEST_F(MidiFileCommandsTest, SeekPauseResumeAndStop) {
  Expect("loadAndPlayMidiFile", "song.mid", 5);
  Movie->Send("seekMidiFile", "240");
  ASSERT_TRUE(WaitUntil([&] { return Window->player->Position() == 240; }));
  Movie->Send("seekMidiFile", "later");
  EXPECT_EQ(Expect("pauseMidiFile", "", 2), kStopReport);
  EXPECT_EQ(Window->player->Position(), 240);
  EXPECT_FALSE(Window->trackOutputs->Active());
  EXPECT_EQ(ErrorLogLines(), QStringList{"'later' n'est pas une valeur entière correcte"});

  EXPECT_EQ(Expect("playMidiFile", "", 1), (Variables{{"status", "1"}}));
  EXPECT_TRUE(Window->player->Play());
  EXPECT_EQ(Expect("stopMidiFile", "", 2), kStopReport);
  EXPECT_EQ(Window->player->Position(), 0);
  EXPECT_FALSE(Window->trackOutputs->Active());
  EXPECT_TRUE(Window->outputPort->Active());
  EXPECT_FALSE(Window->playbackReportTimer->isActive());
}

}  // namespace
}  // namespace tremolynx
