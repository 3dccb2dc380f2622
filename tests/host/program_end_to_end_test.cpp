// The real program, started as a user starts it, with a movie that connects, plays a note and a
// MIDI file on a MIDI bus and then falls silent.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "platform/fluidsynth/fluid_synth_driver.h"
#include "platform/midi_registry.h"
#include "platform/rtmidi/rtmidi_driver.h"
#include "support/jack_server.h"
#include "support/midi_peer.h"
#include "support/movie_client.h"
#include "support/qt_wait.h"
#include "support/test_files.h"

namespace tremolynx {
namespace {

using testing::MidiPeer;
using testing::MovieClient;
using testing::WaitUntil;

quint16 FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

bool Copy(const QString& from, const QString& to) {
  return QFile::copy(from, to) && QFile::setPermissions(to, QFile::permissions(from));
}

// The program installed in a home of its own, its live notes and its file playback both going
// to the listener on a JACK bus of the test's own, and its movie connected.
class ProgramEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Server.Running())
      GTEST_SKIP() << "no JACK server could be started here (is jackd installed?)";
    Peer = std::make_unique<MidiPeer>();

    // The program numbers devices as this process does: the synthesizer, then the bus.
    platform::MidiRegistry::Install({std::make_shared<platform::FluidSynthDriver>(),
                                     std::make_shared<platform::RtMidiDriver>()});
    const int device = testing::FindMidiDevice(true, MidiPeer::kListenerPort);
    ASSERT_GT(device, 0);

    Folder = Home.filePath("app");
    ASSERT_TRUE(QDir().mkpath(Folder));
    ASSERT_TRUE(Copy(TREMOLYNX_EXECUTABLE, Folder + "/tremolynx"));
    ASSERT_TRUE(Copy(TREMOLYNX_MOVIE, Folder + "/flash.swf"));
    ASSERT_TRUE(testing::WriteFile(Folder + "/tremolynx.old", {}));
    ASSERT_TRUE(QDir().mkpath(Home.filePath(".config/Tremolynx")));
    const QByteArray id = QByteArray::number(device);
    ASSERT_TRUE(
        testing::WriteFile(Home.filePath(".config/Tremolynx/config.xml"),
                           "<?xml version=\"1.0\"?><Configuration><Form1><MidiOutputPort1.PortId>" +
                               id + "</MidiOutputPort1.PortId><TrackOutputs1.DefaultOutputPort>" +
                               id + "</TrackOutputs1.DefaultOutputPort></Form1></Configuration>"));

    const quint16 port = FreePort();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", Home.path());
    environment.remove("XDG_CONFIG_HOME");
    environment.remove("XDG_STATE_HOME");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TREMOLYNX_BRIDGE_PORT", QString::number(port));
    Program.setProcessEnvironment(environment);
    Program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Program.start(Folder + "/tremolynx", QStringList());
    ASSERT_TRUE(Program.waitForStarted());

    ASSERT_TRUE(WaitUntil(
        [&] {
          Movie = std::make_unique<MovieClient>(port);
          return Movie->Connected() || Program.state() == QProcess::NotRunning;
        },
        20000));
    ASSERT_TRUE(Movie->Connected());
    ASSERT_TRUE(Movie->WaitForVariables(1));
  }

  void TearDown() override {
    Movie.reset();
    if (Program.state() != QProcess::NotRunning) {
      Program.kill();
      Program.waitForFinished();
    }
    platform::MidiRegistry::Install({});
  }

  // Waits for the program to end by itself; it must end cleanly, with nothing in its error log.
  void ExpectCleanEnd(int timeoutMs) {
    ASSERT_TRUE(WaitUntil([&] { return Program.state() == QProcess::NotRunning; }, timeoutMs));
    EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Program.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(Folder + "/tremolynx.log")) << "the program logged an error";
  }

  testing::JackServer Server;
  std::unique_ptr<MidiPeer> Peer;
  QTemporaryDir Home;
  QString Folder;
  QProcess Program;
  std::unique_ptr<MovieClient> Movie;
};

TEST_F(ProgramEndToEnd, PlaysForItsMovieAndEndsWhenTheMovieFallsSilent) {
  EXPECT_FALSE(QFile::exists(Folder + "/tremolynx.old"));
  EXPECT_EQ(Movie->Variables[0], (std::pair<QString, QString>{"version", "9"}));
  Movie->Send("noteOn", "0,60,100");
  ASSERT_TRUE(WaitUntil([&] { return Peer->HeardCount() >= 1; }));
  EXPECT_EQ(Peer->Heard(0), (std::vector<unsigned char>{0x90, 60, 100}));

  // Silence: the watchdog ends the program 10 to 25 s after the last command.
  QElapsedTimer silence;
  silence.start();
  Movie.reset();
  ExpectCleanEnd(45000);
  EXPECT_GE(silence.elapsed(), 9000);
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
  const QString path = Home.filePath("no_tempo.mid");
  ASSERT_TRUE(testing::WriteFile(path, file));

  Movie->Send("setDomain", "localhost");
  Movie->Send("loadAndPlayMidiFile", path);
  std::vector<qint64> noteOnMs;
  size_t seen = 0;
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (; seen < Peer->HeardCount(); ++seen) {
          const std::vector<unsigned char> message = Peer->Heard(seen);
          if (message.size() == 3 && message[0] == 0x90 && message[2] > 0)
            noteOnMs.push_back(clock.elapsed());
        }
        return noteOnMs.size() > kQuarters;
      },
      30000));
  const qint64 spanMs = noteOnMs.back() - noteOnMs.front();
  RecordProperty("span_ms", static_cast<int>(spanMs));
  EXPECT_GT(spanMs, kQuarters * 500 - 400) << "faster than the file";
  EXPECT_LT(spanMs, kQuarters * 550) << "nearer 100 beats per minute than 120";

  Movie->Send("Quit");
  ExpectCleanEnd(20000);
}

}  // namespace
}  // namespace tremolynx
