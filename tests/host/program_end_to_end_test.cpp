// The real program, started as a user starts it, with a movie that connects, plays a note, a MIDI
// file and a sequence on a MIDI bus, hears and records what is played into the bus, and then falls
// silent.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <array>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fluidsynth/fluid_synth_driver.h"
#include "platform/jack/jack_midi_client.h"
#include "platform/midi_registry.h"
#include "platform/system_midi_drivers.h"
#include "sequence/midi_sequence.h"
#include "sequence/sequence_item.h"
#include "support/jack_server.h"
#include "support/midi_peer.h"
#include "support/movie_client.h"
#include "support/program_process.h"
#include "support/qt_wait.h"
#include "support/test_files.h"

namespace tremolynx {
namespace {

using testing::MidiPeer;
using testing::MovieClient;
using testing::WaitUntil;

// Runs the event loop for `ms`, so that what is played meanwhile reaches the program at a known
// pace.
void Pause(int ms) {
  QElapsedTimer timer;
  timer.start();
  WaitUntil([&] { return timer.elapsed() >= ms; }, ms + 1000);
}

// The program installed in a home of its own, its live notes and its file playback both going
// to the listener on a JACK bus of the test's own, and its movie connected.
class ProgramEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Running()) GTEST_SKIP() << server_.Problem();
    peer_ = std::make_unique<MidiPeer>();

    // The program numbers devices as this process does: the synthesizer, then the bus.
    platform::MidiRegistry::Install(platform::SystemMidiDrivers());
    const int device = testing::FindMidiDevice(true, MidiPeer::kListenerPort);
    ASSERT_GT(device, 0);

    ASSERT_TRUE(process_.Installed());
    folder_ = process_.Folder();
    ASSERT_TRUE(testing::WriteFile(folder_ + "/tremolynx.old", {}));
    ASSERT_TRUE(process_.WriteSettings(device));
    ASSERT_TRUE(process_.Start());
    movie_ = &process_.Movie();
  }

  void TearDown() override { platform::MidiRegistry::Install({}); }

  // Waits for the program to end by itself; it must end cleanly, with nothing in its error log.
  void ExpectCleanEnd(int timeout_ms) {
    ASSERT_TRUE(process_.WaitForEnd(timeout_ms));
    EXPECT_EQ(process_.Program().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.Program().exitCode(), 0);
    EXPECT_FALSE(QFile::exists(process_.LogPath()))
        << "the program logged: " << testing::ReadFile(process_.LogPath()).toStdString();
  }

  // Returns once the program has handled every command sent before: a note it plays on command
  // reaches the listener only after them, as the program handles commands in order. The note
  // (channel 16, key 0) is one that the tests' own checks leave aside.
  bool Barrier() {
    const size_t heard = peer_->HeardCount();
    movie_->Send("noteOn", "15,0,1");
    return WaitUntil([&] { return peer_->HeardCount() > heard; }, 20000);
  }

  // The value of the latest variable called `name`, or nothing.
  std::optional<QString> LastVariable(const QString& name) const {
    for (auto it = movie_->variables.rbegin(); it != movie_->variables.rend(); ++it)
      if (it->first == name) return it->second;
    return std::nullopt;
  }

  testing::JackServer server_;
  std::unique_ptr<MidiPeer> peer_;
  testing::ProgramProcess process_{TREMOLYNX_EXECUTABLE, TREMOLYNX_MOVIE};
  QString folder_;
  MovieClient* movie_ = nullptr;
};

TEST_F(ProgramEndToEnd, PlaysForItsMovieAndEndsWhenTheMovieFallsSilent) {
  EXPECT_FALSE(QFile::exists(folder_ + "/tremolynx.old"));
  EXPECT_EQ(movie_->variables[0], (std::pair<QString, QString>{"version", "9"}));
  movie_->Send("noteOn", "0,60,100");
  ASSERT_TRUE(WaitUntil([&] { return peer_->HeardCount() >= 1; }));
  EXPECT_EQ(peer_->Heard(0), (std::vector<unsigned char>{0x90, 60, 100}));

  // Silence: the watchdog ends the program 10 to 25 s after the last command.
  QElapsedTimer silence;
  silence.start();
  process_.DisconnectMovie();
  ExpectCleanEnd(45000);
  EXPECT_GE(silence.elapsed(), 9000);
}

// Asked to end by a signal, as a service manager or a session's end asks, the program quits as
// its Quit does: what it held sounding is released on the bus, and it ends with status 0.
TEST_F(ProgramEndToEnd, EndsOnATerminationSignalWithItsNotesReleased) {
  movie_->Send("noteOn", "0,64,100");
  ASSERT_TRUE(WaitUntil([&] { return peer_->HeardCount() >= 1; }));
  EXPECT_EQ(peer_->Heard(0), (std::vector<unsigned char>{0x90, 64, 100}));

  process_.Program().terminate();
  ExpectCleanEnd(20000);
  // A note-off, a note-on at velocity 0, or "all notes off" on its channel: each ends the note.
  bool released = false;
  std::string heard;
  for (size_t i = 1; i < peer_->HeardCount(); ++i) {
    const std::vector<unsigned char> m = peer_->Heard(i);
    released = released || (m.size() == 3 && ((m[0] == 0x80 && m[1] == 64) ||
                                              (m[0] == 0x90 && m[1] == 64 && m[2] == 0) ||
                                              (m[0] == 0xB0 && m[1] == 123)));
    for (unsigned char byte : m) heard += QString::asprintf(" %02x", byte).toStdString();
    heard += ";";
  }
  EXPECT_TRUE(released) << "heard after the note:" << heard;
}

// Web MIDI on the program's real drivers: the device list names the synthesizer first and the
// bus's ports after it; a page's messages, system exclusive included, reach the bus whole, and
// the synthesizer takes what it can use of them without a word in the log.
TEST_F(ProgramEndToEnd, WebMidiListsTheDevicesAndSendsWholeMessages) {
  const int device = testing::FindMidiDevice(true, MidiPeer::kListenerPort);
  const QString id = "o" + QString::number(device);
  ASSERT_TRUE(Barrier());
  const size_t before = peer_->HeardCount();
  movie_->Send("midiAccess", "1");
  ASSERT_TRUE(WaitUntil([&] { return LastVariable("midiDevices").has_value(); }, 20000));
  const QString devices = *LastVariable("midiDevices");
  EXPECT_TRUE(devices.startsWith(QStringLiteral(R"({"sysex":true,"outputs":[{"id":"o0","name":")") +
                                 platform::FluidSynthDriver::kDeviceName + "\""))
      << devices.toStdString();
  EXPECT_TRUE(devices.contains("{\"id\":\"" + id + "\",")) << devices.toStdString();

  movie_->Send("midiSend", id + ",0,F07E7F0901F7913C64F8");
  movie_->Send("midiSend", "o0,0,F07E7F0901F7F8903C64803C00");
  ASSERT_TRUE(WaitUntil([&] { return peer_->HeardCount() >= before + 3; }, 20000));
  EXPECT_EQ(peer_->Heard(before), (std::vector<unsigned char>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  EXPECT_EQ(peer_->Heard(before + 1), (std::vector<unsigned char>{0x91, 0x3C, 0x64}));
  EXPECT_EQ(peer_->Heard(before + 2), (std::vector<unsigned char>{0xF8}));

  movie_->Send("Quit");
  ExpectCleanEnd(20000);
}

// Two Web MIDI pages beside the movie hear of a device plugged into the JACK server, and of it
// pulled out, from the server's own notice. How soon is printed: the goal is a fraction of a
// second; the bound only ends a test that is failing anyway.
TEST_F(ProgramEndToEnd, ADevicePluggedInReachesEveryWebMidiPage) {
  const auto port = static_cast<quint16>(movie_->Socket().requestUrl().port());
  std::vector<std::unique_ptr<MovieClient>> pages;
  for (int i = 0; i < 2; ++i) {
    pages.push_back(MovieClient::WebMidiPage(port));
    ASSERT_TRUE(pages.back()->Connected());
    pages.back()->Send("midiAccess", "0");
  }
  // Whether every page's latest device list does (or does not) name the device; when each first
  // did is kept in `reached`.
  const auto every_page = [&](bool listed, QElapsedTimer& timer, std::vector<qint64>& reached) {
    reached.assign(pages.size(), -1);
    return WaitUntil(
        [&] {
          bool all = true;
          for (size_t i = 0; i < pages.size(); ++i) {
            if (reached[i] >= 0) continue;
            const auto& variables = pages[i]->variables;
            const bool names = !variables.empty() && variables.back().first == "midiDevices" &&
                               variables.back().second.contains("\"Keys:in\"");
            if (names == listed && !variables.empty()) reached[i] = timer.elapsed();
            all = all && reached[i] >= 0;
          }
          return all;
        },
        20000);
  };
  QElapsedTimer timer;
  timer.start();
  std::vector<qint64> reached;
  ASSERT_TRUE(every_page(false, timer, reached));  // the lists of their access

  timer.restart();
  auto keys =
      platform::JackMidiClient::Open("Keys", "in", platform::JackMidiClient::Direction::kInput);
  ASSERT_TRUE(keys && keys->Activate());
  ASSERT_TRUE(every_page(true, timer, reached));
  std::cout << "a device plugged in reached the two pages after " << reached[0] << " and "
            << reached[1] << " ms\n";
  timer.restart();
  keys.reset();
  ASSERT_TRUE(every_page(false, timer, reached));
  std::cout << "a device pulled out reached the two pages after " << reached[0] << " and "
            << reached[1] << " ms\n";

  pages.clear();
  movie_->Send("Quit");
  ExpectCleanEnd(20000);
}

// A file without a tempo event plays at the standard's 120 beats per minute (500 ms a quarter),
// not at 100 (600 ms). The bounds are loose on purpose, as the machine may be busy: the span of
// eight quarters must be nearer 4000 ms than 4800 ms.
TEST_F(ProgramEndToEnd, PlaysAFileWithoutATempoEventAtTheStandardsSpeed) {
  constexpr int kQuarters = 8;
  // PPQN 480, one track: a middle C every quarter (delta 480 = 83 60), half a quarter long
  // (delta 240 = 81 70), and no tempo event anywhere.
  QByteArray track("\x00\x90\x3C\x64", 4);
  for (int i = 0; i < kQuarters; ++i) track.append("\x81\x70\x80\x3C\x00\x81\x70\x90\x3C\x64", 10);
  track.append("\x81\x70\x80\x3C\x00\x00\xFF\x2F\x00", 9);
  QByteArray file("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0MTrk", 18);
  for (int shift = 24; shift >= 0; shift -= 8)
    file.append(static_cast<char>(track.size() >> shift));
  file.append(track);
  const QString path = process_.HomePath("no_tempo.mid");
  ASSERT_TRUE(testing::WriteFile(path, file));

  movie_->Send("setDomain", "localhost");
  movie_->Send("loadAndPlayMidiFile", path);
  std::vector<qint64> note_on_ms;
  size_t seen = 0;
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (; seen < peer_->HeardCount(); ++seen) {
          const std::vector<unsigned char> message = peer_->Heard(seen);
          if (message.size() == 3 && message[0] == 0x90 && message[2] > 0)
            note_on_ms.push_back(clock.elapsed());
        }
        return note_on_ms.size() > kQuarters;
      },
      30000));
  const qint64 span_ms = note_on_ms.back() - note_on_ms.front();
  RecordProperty("span_ms", static_cast<int>(span_ms));
  EXPECT_GT(span_ms, kQuarters * 500 - 400) << "faster than the file";
  EXPECT_LT(span_ms, kQuarters * 550) << "nearer 100 beats per minute than 120";

  movie_->Send("Quit");
  ExpectCleanEnd(20000);
}

// The program opens the bus's first input devices at start-up; the test's player, made before the
// program started, must be one of them for the input tests to mean anything.
class ProgramInputEndToEnd : public ProgramEndToEnd {
 protected:
  void SetUp() override {
    ProgramEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const int input = testing::FindMidiDevice(false, MidiPeer::kPlayerPort);
    ASSERT_GE(input, 0);
    ASSERT_LT(input, 8) << "the player is not among the inputs the program opens";
  }
};

// What the movie was told of one input message.
using Relayed = std::array<QString, 4>;

// The input messages relayed so far: the four values last set when each "midiInputEventSent" came.
std::vector<Relayed> RelayedInput(const MovieClient& movie) {
  static const std::array<QString, 4> kNames = {"midiInputEventChannel", "midiInputEventType",
                                                "midiInputEventData1", "midiInputEventData2"};
  std::vector<Relayed> relayed;
  Relayed current;
  for (const auto& [name, value] : movie.variables) {
    for (size_t i = 0; i < kNames.size(); ++i)
      if (name == kNames[i]) current[i] = value;
    if (name == "midiInputEventSent") relayed.push_back(current);
  }
  return relayed;
}

// In note mode the movie hears notes played into an input port, a release without its key and
// velocity, and nothing of a controller played between them.
TEST_F(ProgramInputEndToEnd, RelaysNotesFromAnInputPortToTheMovie) {
  movie_->Send("startDirectMidiInput", "1");
  ASSERT_TRUE(Barrier());
  peer_->Play({0x91, 64, 90});
  peer_->Play({0xB1, 7, 100});
  peer_->Play({0x91, 64, 0});
  peer_->Play({0x82, 67, 40});
  ASSERT_TRUE(WaitUntil([&] { return RelayedInput(*movie_).size() >= 3; }, 20000))
      << RelayedInput(*movie_).size() << " input messages relayed";
  const std::vector<Relayed> expected = {
      {"1", "0", "64", "90"}, {"1", "1", "0", "0"}, {"2", "1", "0", "0"}};
  EXPECT_EQ(RelayedInput(*movie_), expected);

  movie_->Send("Quit");
  ExpectCleanEnd(20000);
}

// Web MIDI: an input the page opened relays each whole message, system exclusive included, with
// the input's id and the program time of its arrival.
TEST_F(ProgramInputEndToEnd, WebMidiRelaysTheMessagesOfAnOpenedInput) {
  const QString id = "i" + QString::number(testing::FindMidiDevice(false, MidiPeer::kPlayerPort));
  movie_->Send("midiAccess", "1");
  movie_->Send("midiOpenInput", id);
  ASSERT_TRUE(Barrier());
  movie_->variables.clear();
  peer_->Play({0xF0, 0x7D, 0x01, 0xF7});
  peer_->Play({0x92, 64, 90});
  QStringList relayed;
  ASSERT_TRUE(WaitUntil(
      [&] {
        relayed.clear();
        for (const auto& [name, value] : movie_->variables)
          if (name == "midiMessage") relayed.push_back(value);
        return relayed.size() >= 2;
      },
      20000));
  ASSERT_EQ(relayed.size(), 2);
  for (const QString& message : relayed) {
    EXPECT_TRUE(message.startsWith(id + ",")) << message.toStdString();
    EXPECT_GT(message.section(',', 1, 1).toULongLong(), 0u) << message.toStdString();
  }
  EXPECT_TRUE(relayed[0].endsWith(",F07D01F7")) << relayed[0].toStdString();
  EXPECT_TRUE(relayed[1].endsWith(",92405A")) << relayed[1].toStdString();

  movie_->Send("Quit");
  ExpectCleanEnd(20000);
}

// What is played into an input port while recording comes back to the movie as an exchange text
// with the messages' kinds, data and spacing. The messages are 500 ms apart and each recorded
// time may be off by 450 ms, so a busy machine does not fail the test but a clock in the wrong
// unit or a wrong origin does.
TEST_F(ProgramInputEndToEnd, RecordsWhatIsPlayedIntoAnInputPort) {
  movie_->Send("recordSequence");
  ASSERT_TRUE(Barrier());
  QElapsedTimer clock;
  clock.start();
  const std::vector<std::vector<unsigned char>> played = {
      {0x90, 60, 100}, {0x90, 60, 0}, {0xB3, 7, 80}, {0xE0, 0, 64}, {0x81, 62, 30}};
  std::vector<qint64> played_ms;
  for (const auto& message : played) {
    if (!played_ms.empty()) Pause(500);
    played_ms.push_back(clock.elapsed());
    peer_->Play(message);
  }
  // Time for the last message to cross the bus before recording stops.
  Pause(1000);
  const qint64 recorded_for_ms = clock.elapsed();
  movie_->Send("stopRecordSequence");
  ASSERT_TRUE(WaitUntil([&] { return LastVariable("recordSequenceEnd").has_value(); }, 20000));

  const auto sequence =
      MidiSequence::CreateFromText(LastVariable("recordSequenceEnd")->toStdString());
  const std::vector<SequenceItem> items = sequence->Snapshot();
  ASSERT_EQ(items.size(), played.size());
  struct Expected {
    uint8_t kind;
    uint16_t channel, data1, data2;
  };
  const Expected expected[] = {{sequence_kind::kNoteOn, 0, 60, 100},
                               {sequence_kind::kNoteOff, 0, 60, 0},
                               {sequence_kind::kController, 3, 7, 80},
                               {sequence_kind::kPitchBend, 0, 0, 64},
                               {sequence_kind::kNoteOff, 1, 62, 30}};
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].kind, expected[i].kind);
    EXPECT_EQ(items[i].channel, expected[i].channel);
    EXPECT_EQ(items[i].data1, expected[i].data1);
    EXPECT_EQ(items[i].data2, expected[i].data2);
    // The recording started before the clock (at the barrier) and the message reached the
    // program after it was played.
    EXPECT_LE(items[i].time, static_cast<uint32_t>(recorded_for_ms));
    const qint64 spacing = static_cast<qint64>(items[i].time) - items[0].time;
    EXPECT_NEAR(spacing, played_ms[i] - played_ms[0], 450);
  }

  movie_->Send("Quit");
  ExpectCleanEnd(20000);
}

// A sequence sent by the movie plays on the output port at its items' times, and the movie hears
// of its end after the last of them. Three notes half a second apart: the span must be nearer
// one second than either nothing or the double.
TEST_F(ProgramEndToEnd, PlaysASequenceOnTheOutputAndReportsItsEnd) {
  MidiSequence sequence;
  for (uint32_t n = 0; n < 3; ++n) {
    const auto key = static_cast<uint16_t>(60 + 2 * n);
    sequence.AddItem(sequence_kind::kNoteOn, 500 * n, 0, key, 100);
    sequence.AddItem(sequence_kind::kNoteOff, 500 * n + 250, 0, key, 0);
  }
  sequence.AddItem(sequence_kind::kController, 1400, 2, 7, 90);
  ASSERT_TRUE(Barrier());
  const size_t before = peer_->HeardCount();

  movie_->Send("playSequence", QString::fromStdString(sequence.AsText()));
  QElapsedTimer clock;
  clock.start();
  std::vector<std::vector<unsigned char>> heard;
  std::vector<qint64> note_on_ms;
  size_t seen = before;
  qint64 endMs = -1;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (; seen < peer_->HeardCount(); ++seen) {
          const std::vector<unsigned char> message = peer_->Heard(seen);
          // The barrier's channel, whose note may be released when the sequence starts.
          if (!message.empty() && (message[0] & 0x0F) == 0x0F) continue;
          heard.push_back(message);
          if (message.size() == 3 && message[0] == 0x90 && message[2] > 0)
            note_on_ms.push_back(clock.elapsed());
        }
        if (endMs < 0 && LastVariable("sequenceEnd")) endMs = clock.elapsed();
        return endMs >= 0 && heard.size() >= 7;
      },
      30000))
      << heard.size() << " messages heard, end " << (endMs >= 0 ? "" : "not ") << "reported";

  // A release is a note-off or a note-on at velocity 0; either will do.
  auto released = [](const std::vector<unsigned char>& message, unsigned char key) {
    return message.size() == 3 && message[1] == key &&
           (message[0] == 0x80 || (message[0] == 0x90 && message[2] == 0));
  };
  ASSERT_EQ(heard.size(), 7u);
  for (size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const auto key = static_cast<unsigned char>(60 + 2 * n);
    EXPECT_EQ(heard[2 * n], (std::vector<unsigned char>{0x90, key, 100}));
    EXPECT_TRUE(released(heard[2 * n + 1], key));
  }
  EXPECT_EQ(heard[6], (std::vector<unsigned char>{0xB2, 7, 90}));
  EXPECT_EQ(LastVariable("sequenceEnd"), QString("1"));
  ASSERT_EQ(note_on_ms.size(), 3u);
  const qint64 span_ms = note_on_ms.back() - note_on_ms.front();
  RecordProperty("span_ms", static_cast<int>(span_ms));
  EXPECT_GT(span_ms, 700) << "faster than the sequence";
  EXPECT_LT(span_ms, 1500) << "slower than the sequence";
  // The end comes after the last item (at 1400 ms), counted from the first note.
  EXPECT_GE(endMs - note_on_ms.front(), 1200);

  movie_->Send("Quit");
  ExpectCleanEnd(20000);
}

}  // namespace
}  // namespace tremolynx
