// The real program, started as a user starts it, with a movie that connects, plays a note on a
// MIDI bus and then falls silent.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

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

TEST(Program, PlaysForItsMovieAndEndsWhenTheMovieFallsSilent) {
  testing::JackServer server;
  if (!server.Running())
    GTEST_SKIP() << "no JACK server could be started here (is jackd installed?)";
  MidiPeer peer;

  // The program numbers devices as this process does: the synthesizer, then the bus.
  platform::MidiRegistry::Install(
      {std::make_shared<platform::FluidSynthDriver>(), std::make_shared<platform::RtMidiDriver>()});
  const int device = testing::FindMidiDevice(true, MidiPeer::kListenerPort);
  ASSERT_GT(device, 0);

  QTemporaryDir home;
  const QString folder = home.filePath("app");
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(Copy(TREMOLYNX_EXECUTABLE, folder + "/tremolynx"));
  ASSERT_TRUE(Copy(TREMOLYNX_MOVIE, folder + "/flash.swf"));
  ASSERT_TRUE(testing::WriteFile(folder + "/tremolynx.old", {}));
  ASSERT_TRUE(QDir().mkpath(home.filePath(".config/Tremolynx")));
  ASSERT_TRUE(testing::WriteFile(
      home.filePath(".config/Tremolynx/config.xml"),
      "<?xml version=\"1.0\"?><Configuration><Form1><MidiOutputPort1.PortId>" +
          QByteArray::number(device) + "</MidiOutputPort1.PortId></Form1></Configuration>"));

  const quint16 port = FreePort();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", home.path());
  environment.remove("XDG_CONFIG_HOME");
  environment.remove("XDG_STATE_HOME");
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("TREMOLYNX_BRIDGE_PORT", QString::number(port));
  QProcess program;
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(folder + "/tremolynx", QStringList());
  ASSERT_TRUE(program.waitForStarted());

  std::unique_ptr<MovieClient> movie;
  ASSERT_TRUE(WaitUntil(
      [&] {
        movie = std::make_unique<MovieClient>(port);
        return movie->Connected() || program.state() == QProcess::NotRunning;
      },
      20000));
  ASSERT_TRUE(movie->Connected());
  EXPECT_FALSE(QFile::exists(folder + "/tremolynx.old"));

  ASSERT_TRUE(movie->WaitForVariables(1));
  EXPECT_EQ(movie->Variables[0], (std::pair<QString, QString>{"version", "9"}));
  movie->Send("noteOn", "0,60,100");
  ASSERT_TRUE(WaitUntil([&] { return peer.HeardCount() >= 1; }));
  EXPECT_EQ(peer.Heard(0), (std::vector<unsigned char>{0x90, 60, 100}));

  // Silence: the watchdog ends the program 10 to 25 s after the last command.
  QElapsedTimer silence;
  silence.start();
  movie.reset();
  ASSERT_TRUE(WaitUntil([&] { return program.state() == QProcess::NotRunning; }, 45000));
  EXPECT_GE(silence.elapsed(), 9000);
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_FALSE(QFile::exists(folder + "/tremolynx.log")) << "the program logged an error";
  platform::MidiRegistry::Install({});
}

}  // namespace
}  // namespace tremolynx
