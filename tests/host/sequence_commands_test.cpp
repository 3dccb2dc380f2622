#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

#include "host/base/error_log.h"
#include "host/bridge/movie_bridge.h"
#include "host/playback/sequence_playback.h"
#include "host/program/program.h"
#include "midi/midi_file.h"
#include "ports/midi_output_port.h"
#include "sequence/midi_sequence.h"
#include "support/movie_client.h"
#include "support/program_fixture.h"
#include "support/qt_wait.h"
#include "support/test_files.h"

namespace tremolynx {
namespace {

using testing::ErrorLogLines;
using testing::WaitUntil;
using testing::WriteFile;
using Variables = std::vector<std::pair<QString, QString>>;
using Sent = std::vector<platform::VirtualOutput::Bytes>;

// The exchange text of one item, as the movie receives it.
QString Group(int kind, uint32_t time, int channel, int data1, int data2, uint32_t param = 0) {
  return QStringLiteral("%1%2%3%4%5%6")
      .arg(kind, 1, 16)
      .arg(time, 8, 16, QChar('0'))
      .arg(channel, 2, 16, QChar('0'))
      .arg(data1, 2, 16, QChar('0'))
      .arg(data2, 2, 16, QChar('0'))
      .arg(param, 8, 16, QChar('0'))
      .toUpper();
}

// Recording takes its times from the injected clock; input is played into virtual input device 0
// on the test's thread, so the callback reads the clock there. The movie is a real bridge client.
class SequenceCommandsTest : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    Program::Options options;
    options.ticks = [this] { return now_; };
    // No controller reports among the variables the tests expect.
    options.controller_report_ms = kHourMs;
    StartWindow(std::move(options));
  }

  // "stopRecordSequence" and the text the movie gets for it.
  QString StopRecording() {
    movie_->variables.clear();
    Run("stopRecordSequence");
    if (!movie_->WaitForVariables(1)) return "(nothing)";
    EXPECT_EQ(movie_->variables.front().first, "recordSequenceEnd");
    return movie_->variables.front().second;
  }

  static constexpr int kHourMs = 3600 * 1000;
  uint32_t now_ = 1000;
};

TEST_F(SequenceCommandsTest, RecordingAppendsEachRecordedKindWithItsTimeFromTheStart) {
  now_ = 0xFFFFFFF0u;  // the tick count wraps while recording
  Run("recordSequence");
  struct Case {
    uint32_t at;
    uint8_t status, data1, data2;
    QString expected;  // empty: nothing recorded
  };
  const Case cases[] = {
      {0xFFFFFFFAu, 0x93, 60, 100, Group(0, 10, 3, 60, 100)},
      {0x00000004u, 0x93, 60, 0, Group(1, 20, 3, 60, 0)},  // velocity 0: a release
      {0x00000004u, 0x80, 64, 70, Group(1, 20, 0, 64, 70)},
      {0x00000010u, 0xC5, 10, 3, Group(3, 32, 5, 10, 3)},  // the delivered second byte kept
      {0x00000010u, 0xBF, 7, 20, Group(7, 32, 15, 7, 20)},
      {0x00000011u, 0xE1, 0x12, 0x40, Group(8, 33, 1, 0x12, 0x40)},
      {0x00000012u, 0xD0, 50, 0, {}},   // channel pressure
      {0x00000012u, 0xA0, 60, 50, {}},  // polyphonic pressure
      {0x00000012u, 0xF2, 1, 2, {}},
  };
  QString expected;
  for (const Case& c : cases) {
    now_ = c.at;
    ASSERT_TRUE(inputs_[0]->Send(c.status, c.data1, c.data2));
    expected += c.expected;
  }
  EXPECT_EQ(StopRecording(), expected);
  // Recording is off now; the sequence stays current and unchanged.
  inputs_[0]->Send(0x90, 1, 1);
  EXPECT_EQ(StopRecording(), expected);
  // Nothing of this went to the movie as relay variables: relaying is off.
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

TEST_F(SequenceCommandsTest, ANewRecordingStartsAnEmptySequenceWithItsOwnStartTime) {
  now_ = 100;
  Run("recordSequence");
  now_ = 150;
  inputs_[0]->Send(0x90, 60, 100);
  now_ = 0;  // a start at tick 0 records too
  Run("recordSequence");
  now_ = 7;
  inputs_[1]->Send(0x91, 62, 90);
  EXPECT_EQ(StopRecording(), Group(0, 7, 1, 62, 90));
}

TEST_F(SequenceCommandsTest, StopRecordingWithoutASequenceSendsTheEmptyText) {
  EXPECT_EQ(StopRecording(), "");
  Run("recordSequence");
  EXPECT_EQ(StopRecording(), "");
}

// Recording goes on into the sequence a "saveSequence" made current.
TEST_F(SequenceCommandsTest, RecordingAppendsToTheSequenceThatSaveSequenceMadeCurrent) {
  questions_->save_file_name = [] { return std::nullopt; };
  now_ = 100;
  Run("recordSequence");
  now_ = 110;
  inputs_[0]->Send(0x90, 60, 100);
  const QString saved = Group(2, 250, 9, 36, 127, 500);
  Run("saveSequence", "Song," + saved.toLower());
  now_ = 300;
  inputs_[0]->Send(0x80, 60, 0);
  EXPECT_EQ(StopRecording(), saved + Group(1, 200, 0, 60, 0));
}

// What a save writes, read back with our own reader: 17 tracks, the title in track 0, each
// channel's events in its own track at ticks of 2.5 ms.
void ExpectSavedFile(const QString& path, const std::string& title, int channel_track,
                     int32_t note_tick) {
  MidiFile data;
  data.SetFileName(path.toStdString());
  ASSERT_NO_THROW(data.LoadFromFile());
  ASSERT_EQ(data.TrackCount(), 17);
  EXPECT_EQ(data.PPQN(), 180);
  bool named = false;
  for (int32_t i = 0; i < data.Tracks(0)->EventCount(); ++i) {
    const TrackEvent& e = *data.Tracks(0)->EventAt(i);
    if (e.event.status == 0xFF && e.event.data_block[0] == 0x03 && e.data_length > 1)
      named = std::string(reinterpret_cast<const char*>(e.event.data_block) + 1,
                          e.data_length - 1u) == title;
  }
  EXPECT_TRUE(named);
  if (channel_track < 0) return;
  bool found = false;
  const MidiTrackStream& track = *data.Tracks(channel_track);
  for (int32_t i = 0; i < track.EventCount(); ++i)
    found |= (track.EventAt(i)->event.status & 0xF0) == 0x90 && track.EventAt(i)->tick == note_tick;
  EXPECT_TRUE(found) << "no note on at tick " << note_tick << " in track " << channel_track;
}

TEST_F(SequenceCommandsTest, SaveAsksForANameAndWritesTheFile) {
  const QString path = folder_.filePath("song.mid");
  int asked = 0;
  std::optional<QString> answer = path;
  questions_->save_file_name = [&] {
    ++asked;
    return answer;
  };
  Run("saveSequence", "Song," + Group(0, 1000, 9, 36, 100));
  EXPECT_EQ(asked, 1);
  ExpectSavedFile(path, "Song", 10, 400);

  // Without a comma: the empty text, a file with the title and no events.
  Run("saveSequence", "Alone");
  ExpectSavedFile(path, "Alone", -1, 0);
  EXPECT_TRUE(ErrorLogLines().isEmpty());

  // Cancelled: nothing is written, the text is still the current sequence.
  QFile::remove(path);
  answer = std::nullopt;
  Run("saveSequence", "Song," + Group(0, 5, 0, 60, 100));
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_EQ(StopRecording(), Group(0, 5, 0, 60, 100));

  // A file that cannot be created: logged.
  answer = folder_.filePath("no/such/folder/song.mid");
  Run("saveSequence", "Song," + Group(0, 5, 0, 60, 100));
  EXPECT_EQ(ErrorLogLines().size(), 1);
}

TEST_F(SequenceCommandsTest, AnUnreadableTextIsLoggedAndNothingIsAskedOrReplaced) {
  int asked = 0;
  questions_->save_file_name = [&] {
    ++asked;
    return std::nullopt;
  };
  const QString kept = Group(6, 10, 0, 0, 0, 7);
  Run("saveSequence", "Song," + kept);
  Run("saveSequence", "Song,G" + kept.mid(1));
  Run("saveSequence", "Song," + kept.left(22));
  EXPECT_EQ(asked, 1);
  const QStringList log = ErrorLogLines();
  ASSERT_EQ(log.size(), 2);
  EXPECT_EQ(log[0], "'$G' n'est pas une valeur entière correcte");
  EXPECT_EQ(StopRecording(), kept);
}

// Playback runs on the system clock: times are short, and only their order and lower bounds are
// asserted, with generous waits.

// A stretch that repeats until it is stopped: note 60 on and off, then a loop marker with count 0
// back to the start.
QString EndlessLoop(int note = 60) {
  return Group(0, 10, 0, note, 100) + Group(1, 40, 0, note, 0) + Group(5, 80, 0, 0, 0, 0);
}

// Runs the event loop for `ms`, so that posted reports and late sends have their chance.
void Pause(int ms) {
  WaitUntil([] { return false; }, ms);
}

TEST_F(SequenceCommandsTest, PlaySequenceSendsItsItemsAndReportsEventMarkersAndItsEnd) {
  Run("playSequence", (Group(0, 20, 9, 36, 100) + Group(6, 40, 0, 0, 0, 70000) +
                       Group(1, 60, 9, 36, 0) + Group(6, 80, 0, 0, 0, 5))
                          .toLower());
  ASSERT_TRUE(movie_->WaitForVariables(3));
  EXPECT_EQ(movie_->variables,
            (Variables{{"seqEvent", "4464"}, {"seqEvent", "5"}, {"sequenceEnd", "1"}}));
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x99, 36, 100}, {0x89, 36, 0}}));
  // The played text became the current sequence.
  EXPECT_EQ(StopRecording(), Group(0, 20, 9, 36, 100) + Group(6, 40, 0, 0, 0, 70000) +
                                 Group(1, 60, 9, 36, 0) + Group(6, 80, 0, 0, 0, 5));
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

TEST_F(SequenceCommandsTest, AnUnreadablePlaySequenceTextStartsNothingAndKeepsTheSequence) {
  const QString kept = Group(0, 10, 0, 60, 100) + Group(1, 20, 0, 60, 0);
  Run("playSequence", kept);
  ASSERT_TRUE(movie_->WaitForVariables(1));
  movie_->variables.clear();
  outputs_[0]->Clear();
  Run("playSequence", "G" + kept.mid(1));
  Pause(300);
  EXPECT_TRUE(movie_->variables.empty());
  EXPECT_EQ(outputs_[0]->MessageCount(), 0u);
  EXPECT_EQ(ErrorLogLines().size(), 1);
  EXPECT_EQ(StopRecording(), kept);
}

// Every command that stops a sequence ends an endless loop, and its end still reaches the movie.
TEST_F(SequenceCommandsTest, StoppingCommandsEndALoopingSequenceAndItsEndIsReported) {
  questions_->save_file_name = [] { return std::nullopt; };
  const std::pair<QString, QString> stops[] = {
      {"stopSequence", ""}, {"allNotesOff", ""}, {"Quit", ""}, {"saveSequence", "Song"}};
  for (const auto& [command, args] : stops) {
    outputs_[0]->Clear();
    movie_->variables.clear();
    Run("playSequence", EndlessLoop());
    // Two rounds and more: the marker jumps back.
    ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() >= 4; })) << qPrintable(command);
    EXPECT_TRUE(movie_->variables.empty()) << qPrintable(command);
    Run(command, args);
    ASSERT_TRUE(movie_->WaitForVariables(1)) << qPrintable(command);
    EXPECT_EQ(movie_->variables, (Variables{{"sequenceEnd", "1"}})) << qPrintable(command);
    const size_t sent = outputs_[0]->MessageCount();
    Pause(300);
    EXPECT_EQ(outputs_[0]->MessageCount(), sent) << qPrintable(command) << " left the loop playing";
  }
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

// A page of another origin takes the program: the sequence the user's page left playing stops
// with its notes, and its end is no news for the new page.
TEST_F(SequenceCommandsTest, APageOfAnotherOriginStopsTheSequenceOfThePageBefore) {
  const QString site = "https://site.example";
  questions_->access = [](const QString&) { return true; };
  Run("playSequence", EndlessLoop());
  ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() >= 4; }));

  testing::MovieClient next(program_->Bridge().Port(), QString(), site);
  ASSERT_TRUE(next.WaitForVariables(1));  // the version
  next.Send("requestAccess", site);
  ASSERT_TRUE(next.WaitForVariables(2));
  ASSERT_TRUE(movie_->WaitForDisconnect());
  next.variables.clear();
  Pause(300);
  const size_t sent = outputs_[0]->MessageCount();
  Pause(300);
  EXPECT_EQ(outputs_[0]->MessageCount(), sent) << "the loop went on for the site";
  EXPECT_EQ(outputs_[0]->Sent().back(), (platform::VirtualOutput::Bytes{0x80, 60, 0}))
      << "the loop's note was left sounding";
  for (const auto& variable : next.variables) EXPECT_NE(variable.first, "sequenceEnd");
}

TEST_F(SequenceCommandsTest, StopSequenceWithoutAPlayerSendsNothing) {
  Run("note", "0,60,100,-1");
  outputs_[0]->Clear();
  Run("stopSequence");
  Pause(200);
  EXPECT_EQ(outputs_[0]->MessageCount(), 0u);
  EXPECT_TRUE(movie_->variables.empty());
}

TEST_F(SequenceCommandsTest, ASecondPlaySequenceReplacesTheFirst) {
  Run("playSequence", EndlessLoop(60));
  ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() >= 2; }));
  Run("playSequence", Group(0, 100, 1, 62, 90) + Group(1, 150, 1, 62, 0));
  // The first player's end, then the second's, which ran out.
  ASSERT_TRUE(movie_->WaitForVariables(2));
  EXPECT_EQ(movie_->variables, (Variables{{"sequenceEnd", "1"}, {"sequenceEnd", "1"}}));
  const Sent sent = outputs_[0]->Sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(Sent(sent.end() - 2, sent.end()), (Sent{{0x91, 62, 90}, {0x81, 62, 0}}));
  Pause(300);
  EXPECT_EQ(outputs_[0]->MessageCount(), sent.size()) << "the first sequence goes on";
}

TEST_F(SequenceCommandsTest, NoteSoundsAndIsReleasedAfterItsDuration) {
  Run("note", "2,60,100,300");
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x92, 60, 100}}));
  ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() == 2; }));
  const auto messages = outputs_[0]->Messages();
  EXPECT_EQ(messages[1].data, (platform::VirtualOutput::Bytes{0x82, 60, 100}));
  EXPECT_GE(messages[1].time - messages[0].time, std::chrono::milliseconds(250));

  // -1: endless, until an all-notes-off releases it.
  outputs_[0]->Clear();
  Run("note", "3,61,90,-1");
  Pause(400);
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x93, 61, 90}}));
  Run("allNotesOff");
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x93, 61, 90}, {0x83, 61, 0}}));
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

TEST_F(SequenceCommandsTest, NoteWithABadFieldIsLoggedAndSendsNothing) {
  const std::pair<QString, QString> cases[] = {
      {"16,60,100,100", "note: channel 16 is out of range 0 to 15"},
      {"0,128,100,100", "note: note 128 is out of range 0 to 127"},
      {"0,60,-1,100", "note: velocity -1 is out of range 0 to 127"},
      {"0,60,x,100", "'x' n'est pas une valeur entière correcte"},
      {"0,60,100", "'' n'est pas une valeur entière correcte"},  // fewer than four fields
      // Only -1 is the endless note: any other negative duration would never end either.
      {"0,60,100,-2", "note: duration -2 is out of range -1 to 2147483647"},
      {"0,60,100,-2147483648", "note: duration -2147483648 is out of range -1 to 2147483647"},
  };
  for (const auto& [args, line] : cases) {
    Run("note", args);
    const QStringList log = ErrorLogLines();
    ASSERT_FALSE(log.isEmpty()) << qPrintable(args);
    EXPECT_EQ(log.back(), line) << qPrintable(args);
  }
  EXPECT_EQ(ErrorLogLines().size(), 7);
  Pause(200);
  EXPECT_EQ(outputs_[0]->MessageCount(), 0u);
}

// Stopping a sequence never waits for its thread: hundreds of plays and stops in a row through the
// bridge are answered at once (each used to hold the program up 100 ms). Played at once after its
// play, a stop leaves nothing sounding: a note the player got to before it is released by it, and
// nothing is sent after it. Each player's end reaches the movie, after its own event marker and
// before anything of the next player.
TEST_F(SequenceCommandsTest, PlaysAndStopsInARowAreAnsweredAtOnceAndReportInOrder) {
  constexpr int kPlays = 150;
  QString last;
  for (int i = 0; i < kPlays; ++i) {
    last = Group(0, 0, 0, 60, 100) + Group(6, 0, 0, 0, 0, i);
    movie_->Send("playSequence", last);
    movie_->Send("stopSequence");
  }
  movie_->Send("stopRecordSequence");
  // Generous: the answer took 30 s before.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return std::any_of(movie_->variables.begin(), movie_->variables.end(),
                           [](const auto& v) { return v.first == "recordSequenceEnd"; });
      },
      5000));
  // The last text played is the current sequence.
  const auto answer = std::find_if(movie_->variables.begin(), movie_->variables.end(),
                                   [](const auto& v) { return v.first == "recordSequenceEnd"; });
  EXPECT_EQ(answer->second, last);
  const auto ends = [&] {
    return std::count(movie_->variables.begin(), movie_->variables.end(),
                      std::pair<QString, QString>{"sequenceEnd", "1"});
  };
  ASSERT_TRUE(WaitUntil([&] { return ends() == kPlays; }, 10000));
  int ended = 0;
  for (const auto& [name, value] : movie_->variables) {
    if (name == "sequenceEnd") ++ended;
    if (name == "seqEvent") {
      EXPECT_EQ(value.toInt(), ended) << "a report out of its player's turn";
    }
  }
  const size_t sent = outputs_[0]->MessageCount();
  Pause(200);
  EXPECT_EQ(outputs_[0]->MessageCount(), sent);
  int sounding = 0;
  for (const auto& message : outputs_[0]->Sent())
    sounding += message[0] == 0x90 ? 1 : message[0] == 0x80 ? -1 : 0;
  EXPECT_EQ(sounding, 0);
  EXPECT_EQ(program_->Components().OutputPort().NoteCount(0, 60), 0);
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

// A play sounds its first item without waiting for anything but its time.
TEST_F(SequenceCommandsTest, PlaySequenceAfterPlaysStartsAtOnce) {
  constexpr int kPlays = 100;
  for (int i = 0; i < kPlays; ++i)
    movie_->Send("playSequence", Group(0, 1, 0, i + 1 == kPlays ? 62 : 60, 100));
  // The last play's note, well within the 10 s the plays used to wait before it.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto sent = outputs_[0]->Sent();
        return std::count(sent.begin(), sent.end(), Sent::value_type{0x90, 62, 100}) > 0;
      },
      5000));
  ASSERT_TRUE(movie_->WaitForVariables(kPlays));
}

// The player, its timed notes and an endless note all use the port the window owns: destroying
// the window stops them before the port goes, and nothing waits for an end that never comes.
TEST_F(SequenceCommandsTest, TheWindowGoesCleanlyWhileASequenceLoopsAndAnEndlessNoteWaits) {
  Run("playSequence", Group(2, 10, 0, 64, 80, 0xFFFFFFFFu) + EndlessLoop());
  Run("note", "1,72,100,-1");
  Run("note", "1,73,100,100000");
  ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() >= 6; }));
  QElapsedTimer timer;
  timer.start();
  program_.reset();
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_FALSE(outputs_[0]->IsOpen());
  const size_t sent = outputs_[0]->MessageCount();
  Pause(300);
  EXPECT_EQ(outputs_[0]->MessageCount(), sent);
}

}  // namespace
}  // namespace tremolynx
