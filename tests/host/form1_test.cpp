/*
 * Drives the host's main form with movie commands and checks the MIDI bytes sent, the error log,
 * the settings and the watchdog. Commands come either by a direct call of the form's handler,
 * whose effects are there on return, or through a movie client's socket, where the test has to
 * wait for them. The fixture supplies the tick count and counts or records exits and alerts. Forms
 * made in one test share its settings file and log, so a second one acts as a restart.
 */
#include "host/form1.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

#include "host/debug_window.h"
#include "host/error_log.h"
#include "host/shockwave_flash.h"
#include "playback/track_outputs.h"
#include "ports/midi_input.h"
#include "ports/midi_output_port.h"
#include "support/movie_client.h"
#include "support/qt_wait.h"
#include "support/test_files.h"
#include "support/test_http_server.h"
#include "support/virtual_midi_fixture.h"

namespace tremolynx {
namespace {

using Sent = std::vector<platform::VirtualOutput::Bytes>;
using testing::ErrorLogLines;
using testing::MovieClient;
using testing::WaitUntil;
using testing::WriteFile;

class Form1Test : public VirtualMidiTest {
 protected:
  void SetUp() override {
    VirtualMidiTest::SetUp();
    ASSERT_TRUE(Folder.isValid());
    Executable = Folder.filePath("tremolynx");
    ASSERT_TRUE(WriteFile(Folder.filePath("flash.swf"), "<html>movie</html>"));
    SettingsPath = Folder.filePath("config/config.xml");
    TErrorLog::SetExecutablePath(Executable);
  }

  // Builds a form on the fixture's paths and hooks. The callbacks hold the fixture's address, so
  // the form must not outlive the test, which a local variable in the test body ensures.
  std::unique_ptr<TForm1> MakeForm() {
    TForm1::Options options;
    options.ExecutablePath = Executable;
    options.SettingsPath = SettingsPath;
    options.Ticks = [this] { return Now; };
    options.CacheFolder = Folder.filePath("cache");
    auto form = std::make_unique<TForm1>(options);
    form->Terminate = [this] { ++Terminations; };
    form->ShowAlert = [this](const QString& text) { Alerts.push_back(text); };
    form->SetDebugWindow(&Debug);
    form->MidiOutputPort1->SetSysexLatency(0);
    return form;
  }

  // As the bridge raises a command: a failure ends up in the error log.
  static void Run(TForm1& form, const QString& command, const QString& args = {}) {
    TErrorLog::Guard([&] { form.ShockwaveFlash1FSCommand(command, args); });
  }

  QTemporaryDir Folder;
  QString Executable;
  QString SettingsPath;
  // The tick count given to the form; a test moves it by hand, and at 32 bits it can wrap.
  uint32_t Now = 1000;
  int Terminations = 0;
  QStringList Alerts;
  Tdebug Debug;
};

TEST_F(Form1Test, StartsTheDevicesAndTheMovieWhichHearsTheVersionAndPlays) {
  auto form = MakeForm();
  EXPECT_TRUE(Outputs[0]->IsOpen());
  EXPECT_TRUE(form->MidiInput1->IsPortOpen(0));
  EXPECT_TRUE(form->MidiInput1->IsPortOpen(1));
  EXPECT_FALSE(form->MidiInput1->IsPortOpen(2));

  MovieClient movie(form->ShockwaveFlash1->Port());
  ASSERT_TRUE(movie.WaitForVariables(1));
  EXPECT_EQ(movie.Variables[0], (std::pair<QString, QString>{"version", "9"}));
  movie.Send("noteOn", "9,36,100");
  // The command crosses a socket, so the check has to wait for its delivery. Status 0x99 is
  // note-on, 0x90, plus channel 9.
  ASSERT_TRUE(WaitUntil([&] { return Outputs[0]->MessageCount() == 1; }));
  EXPECT_EQ(Outputs[0]->Sent(), (Sent{{0x99, 36, 100}}));
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

TEST_F(Form1Test, LivePlayCommandsSendTheirBytes) {
  struct Case {
    const char* Command;
    const char* Args;
    Sent Expected;
  };
  // The order of the fields differs by command: notes give channel, note, velocity; changePatch
  // gives bank, patch, channel; changeController gives controller, channel, value. So "3,10,4"
  // becomes 0xC0 + 4 and patch 10, with a zero in the unused third byte. Fields past the needed
  // ones are ignored, and names match by exact case; an unknown name sends nothing and logs
  // nothing.
  const Case cases[] = {
      {"noteOn", "9,36,100", {{0x99, 36, 100}}},
      {"noteOff", "1,60,64", {{0x81, 60, 64}}},
      {"changePatch", "3,10,4", {{0xC4, 10, 0}}},
      {"changeController", "7,0,100", {{0xB0, 7, 100}}},
      {"changePitchShift", "2,64", {{0xE2, 2, 64}}},
      {"changePitchShift", "2,64,99", {{0xE2, 2, 64}}},
      {"changePatch", "300,11,4", {{0xC4, 11, 0}}},  // the bank is not used, nor checked
      {"noteOn", "15,127,127", {{0x9F, 127, 127}}},
      {"noteOn", "0,60,100,extra", {{0x90, 60, 100}}},
      {"noteon", "0,60,100", {}},
      {"NoteOn", "0,60,100", {}},
      {"unknownCommand", "0,60,100", {}},
  };
  auto form = MakeForm();
  for (const Case& c : cases) {
    Outputs[0]->Clear();
    Run(*form, c.Command, c.Args);
    EXPECT_EQ(Outputs[0]->Sent(), c.Expected) << c.Command << " " << c.Args;
  }
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

// A value outside its MIDI range would become another message or a status byte in a data position.
TEST_F(Form1Test, ALivePlayValueOutOfMidiRangeIsLoggedAndNothingIsSent) {
  // Cut to their low bytes, 256, 316 and -156 would be 0, 60 and 100, an ordinary note, so the
  // check has to come before the values are narrowed.
  const std::pair<const char*, const char*> cases[] = {
      {"noteOn", "16,60,100"},        {"noteOn", "-1,60,100"},
      {"noteOn", "0,200,100"},        {"noteOn", "0,60,128"},
      {"noteOn", "256,316,-156"},     {"noteOff", "0,128,0"},
      {"noteOff", "0,60,-1"},         {"changePatch", "0,255,0"},
      {"changePatch", "0,5,63"},      {"changeController", "128,0,0"},
      {"changeController", "7,16,0"}, {"changeController", "7,0,300"},
      {"changePitchShift", "16,64"},  {"changePitchShift", "2,128"},
  };
  auto form = MakeForm();
  for (const auto& [command, args] : cases) Run(*form, command, args);
  EXPECT_EQ(Outputs[0]->MessageCount(), 0u);
  // One line per command: the first field out of range ends it, so the note and velocity of
  // "256,316,-156" go unmentioned.
  const QStringList expected = {"noteOn: channel 16 is out of range 0 to 15",
                                "noteOn: channel -1 is out of range 0 to 15",
                                "noteOn: note 200 is out of range 0 to 127",
                                "noteOn: velocity 128 is out of range 0 to 127",
                                "noteOn: channel 256 is out of range 0 to 15",
                                "noteOff: note 128 is out of range 0 to 127",
                                "noteOff: velocity -1 is out of range 0 to 127",
                                "changePatch: patch 255 is out of range 0 to 127",
                                "changePatch: channel 63 is out of range 0 to 15",
                                "changeController: controller 128 is out of range 0 to 127",
                                "changeController: channel 16 is out of range 0 to 15",
                                "changeController: value 300 is out of range 0 to 127",
                                "changePitchShift: channel 16 is out of range 0 to 15",
                                "changePitchShift: value 128 is out of range 0 to 127"};
  EXPECT_EQ(ErrorLogLines(), expected);
}

TEST_F(Form1Test, AllNotesOffReleasesWhatTheMovieStarted) {
  auto form = MakeForm();
  Run(*form, "noteOn", "0,60,100");
  Run(*form, "noteOn", "0,60,100");
  Run(*form, "changeController", "64,2,127");
  Outputs[0]->Clear();
  Run(*form, "allNotesOff");
  // The same note started twice gets two releases, one for each start. The held pedal, controller
  // 64 on channel 2, is let go after the notes, with status 0xB0 + 2 = 0xB2.
  EXPECT_EQ(Outputs[0]->Sent(), (Sent{{0x80, 60, 0}, {0x80, 60, 0}, {0xB2, 64, 0}}));
}

TEST_F(Form1Test, AFieldThatIsNotANumberIsLoggedAndNothingIsSent) {
  // A missing field reads as an empty one, so "0,60" fails on its velocity with ''. Conversion
  // stops at the first bad field: "0,x,y" logs x alone.
  const std::pair<const char*, const char*> cases[] = {
      {"noteOn", "0,60,loud"},
      {"noteOn", "0,60"},
      {"noteOff", ",60,0"},
      {"changePatch", "0,x,y"},
      {"changeController", "7,ch,100"},
      {"changePitchShift", "2"},
  };
  auto form = MakeForm();
  for (const auto& [command, args] : cases) Run(*form, command, args);
  EXPECT_EQ(Outputs[0]->MessageCount(), 0u);
  const QStringList expected = {
      "'loud' n'est pas une valeur entière correcte", "'' n'est pas une valeur entière correcte",
      "'' n'est pas une valeur entière correcte",     "'x' n'est pas une valeur entière correcte",
      "'ch' n'est pas une valeur entière correcte",   "'' n'est pas une valeur entière correcte"};
  EXPECT_EQ(ErrorLogLines(), expected);
}

TEST_F(Form1Test, EveryCommandStampsTheWatchdogAndIsEchoedWhileTheDebugWindowShows) {
  auto form = MakeForm();
  Now = 5000;
  Run(*form, "noSuchCommand", "a,b");
  EXPECT_EQ(form->FLastCommandTick, 5000u);
  EXPECT_EQ(Debug.ListBox1->count(), 0);

  Run(*form, "showDebug");
  EXPECT_TRUE(Debug.isVisible());
  Run(*form, "noSuchCommand", "a,b");
  // One line, not two: showDebug itself came while the window was still hidden.
  ASSERT_EQ(Debug.ListBox1->count(), 1);
  EXPECT_EQ(Debug.ListBox1->item(0)->text(), "noSuchCommand : a,b");
  Debug.Clear1Click();
  EXPECT_EQ(Debug.ListBox1->count(), 0);

  // Numbers 0 to 1004 are sent and the list keeps the newest kMaxLines, so 0 to 4 drop off the
  // front. The literal 1004 below holds for a kMaxLines of 1000 and has to change with it.
  for (int i = 0; i < Tdebug::kMaxLines + 5; ++i) Run(*form, "keepAlive", QString::number(i));
  ASSERT_EQ(Debug.ListBox1->count(), Tdebug::kMaxLines);
  EXPECT_EQ(Debug.ListBox1->item(0)->text(), "keepAlive : 5");
  EXPECT_EQ(Debug.ListBox1->item(Tdebug::kMaxLines - 1)->text(), "keepAlive : 1004");
  Debug.hide();
}

TEST_F(Form1Test, SettingsCommandsAndTheirLockAfterUpdate) {
  auto form = MakeForm();
  Run(*form, "setDomain", "example.com");
  // An empty domain clears the earlier one, and spaces around a name are kept as they came.
  Run(*form, "setDomain", "");
  EXPECT_EQ(form->FDomain, "");
  Run(*form, "setDomain", " example.org ");
  Run(*form, "setBaseURL", "http://example.org/songs/");
  EXPECT_EQ(form->FDomain, " example.org ");
  Run(*form, "alert", "héllo, world");
  EXPECT_EQ(Alerts, QStringList{"héllo, world"});

  int updaterShown = 0;
  form->ShowUpdater = [&] {
    EXPECT_EQ(form->ShockwaveFlash1->Port(), 0);  // the movie is unloaded first
    ++updaterShown;
  };
  Run(*form, "update");
  EXPECT_TRUE(form->FUpdating);
  EXPECT_EQ(updaterShown, 1);
  // From here setDomain and Quit are ignored, while setBaseURL still takes effect.
  Run(*form, "setDomain", "evil.example");
  Run(*form, "setBaseURL", "http://example.org/other/");
  Run(*form, "Quit");
  EXPECT_EQ(form->FDomain, " example.org ");
  EXPECT_EQ(form->FBaseURL, "http://example.org/other/");
  EXPECT_EQ(Terminations, 0);
}

// The movie's connection goes away (closed, reset, replaced by a reloaded page) while a command
// runs an event loop of its own. The program must survive it, and the next movie must be heard.
TEST_F(Form1Test, TheMovieMayVanishWhileACommandWaits) {
  enum class Block { Alert, StalledDownload, QuickDownload };
  enum class Loss { Close, Reset, Replace };
  for (const Block block : {Block::Alert, Block::StalledDownload, Block::QuickDownload}) {
    for (const Loss loss : {Loss::Close, Loss::Reset, Loss::Replace}) {
      testing::TestHttpServer server;
      server.Stall("/stall.mid");
      server.Status("/missing.mid", 404);
      SCOPED_TRACE("block " + std::to_string(static_cast<int>(block)) + ", loss " +
                   std::to_string(static_cast<int>(loss)));
      auto form = MakeForm();
      const quint16 port = form->ShockwaveFlash1->Port();
      // Not null exactly while the alert's nested loop runs: it tells the poll that the command is
      // waiting and gives it the loop to quit.
      QEventLoop* alert = nullptr;
      form->ShowAlert = [&](const QString&) {
        QEventLoop modal;  // as a modal box does
        alert = &modal;
        modal.exec();
        alert = nullptr;
      };
      auto movie = std::make_unique<MovieClient>(port);
      std::unique_ptr<MovieClient> replacement;
      auto lose = [&] {
        if (loss == Loss::Close) movie->Socket().close();
        if (loss == Loss::Reset) movie->Reset();
        if (loss == Loss::Replace) replacement = std::make_unique<MovieClient>(port);
      };
      bool lost = false;
      movie->Send("setDomain", "127.0.0.1");
      if (block == Block::Alert) movie->Send("alert", "hello");
      if (block == Block::StalledDownload) movie->Send("loadMidiFile", server.Url("/stall.mid"));
      // A 404 is over too soon for the poll to catch it waiting, so the connection is lost right
      // after the command is sent, and the poll is told so.
      if (block == Block::QuickDownload) {
        movie->Send("loadMidiFile", server.Url("/missing.mid"));
        lose();
        lost = true;
      }
      // Acts from inside the command's event loop, as the browser and the server would: loses
      // the connection, lets the bridge notice and clean up, then ends the command.
      bool released = false;
      int settling = 0;
      QTimer poll;
      // The timer also fires inside the command's nested event loop, so it can act while that
      // command holds up the code below. It goes through three stages: wait until the command is
      // blocked, lose the connection, then let things settle and release.
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (released) return;
        if (!lost) {
          if (alert == nullptr && !server.Requests.contains("/stall.mid")) return;
          lost = true;
          lose();
          return;
        }
        // After a replacement the form has a connected movie again, so MovieConnected() could not
        // show that the old one is gone; the old client's own socket does.
        const bool noticed = loss == Loss::Replace
                                 ? movie->Socket().state() == QAbstractSocket::UnconnectedState
                                 : !form->ShockwaveFlash1->MovieConnected();
        // Twenty ticks of 10 ms after the loss is noticed, about 200 ms, leave time for deferred
        // cleanup to run while the command is still waiting.
        if (!noticed || ++settling < 20) return;
        released = true;
        if (alert != nullptr) alert->quit();
        server.Hangup();
      });
      poll.start(10);
      ASSERT_TRUE(WaitUntil([&] { return released; }));

      // The replacement is itself the next movie; opening another connection here would replace it
      // in turn.
      std::unique_ptr<MovieClient> next =
          replacement ? std::move(replacement) : std::make_unique<MovieClient>(port);
      ASSERT_TRUE(next->Connected());
      Outputs[0]->Clear();
      next->Send("noteOn", "0,60,100");
      ASSERT_TRUE(WaitUntil([&] { return Outputs[0]->MessageCount() == 1; }));
      EXPECT_EQ(Outputs[0]->Sent(), (Sent{{0x90, 60, 100}}));
    }
  }
}

TEST_F(Form1Test, QuitEndsTheProgram) {
  auto form = MakeForm();
  Run(*form, "Quit");
  EXPECT_EQ(Terminations, 1);
}

TEST_F(Form1Test, CtrlClickOnTheSplashOpensTheDebugWindow) {
  auto form = MakeForm();
  form->show();
  auto click = [&](Qt::KeyboardModifiers modifiers) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                      Qt::LeftButton, modifiers);
    QApplication::sendEvent(form.get(), &press);
  };
  click(Qt::NoModifier);
  EXPECT_FALSE(Debug.isVisible());
  click(Qt::ControlModifier);
  EXPECT_TRUE(Debug.isVisible());
  Debug.hide();
}

TEST_F(Form1Test, TheSplashHidesWhenTheBarReachesAHundred) {
  auto form = MakeForm();
  form->show();
  EXPECT_EQ(form->size(), QSize(273, 105));
  // The timer's handler is called by hand, one step a call: 99 leave the bar one short, and the
  // hundredth hides the window and stops the timer.
  for (int i = 0; i < 99; ++i) form->Timer1Timer();
  EXPECT_TRUE(form->isVisible());
  form->Timer1Timer();
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->Timer1->isActive());
  EXPECT_EQ(form->ProgressBar1->value(), 100);
}

TEST_F(Form1Test, TheWatchdogEndsTheProgramOnlyAfterTenSecondsOfSilence) {
  // 0xFFFFE000 is 8192 short of the wrap, so the second step of 5000 takes the counter to 10000 -
  // 8192 = 1808.
  Now = 0xFFFFE000u;  // the tick counter wraps during this test
  auto form = MakeForm();
  for (int i = 0; i < 10; ++i) {
    Now += 5000;
    Run(*form, "keepAlive");
    form->Timer5Timer();
  }
  EXPECT_EQ(Terminations, 0);
  // Exactly 10000 ticks of silence are still allowed; 10001 are not.
  Now += 10000;
  form->Timer5Timer();
  EXPECT_EQ(Terminations, 0);
  Now += 1;
  form->Timer5Timer();
  EXPECT_EQ(Terminations, 1);
  // Checks come 15 s apart, longer than the limit, so a silence exactly 10 s old at one check is
  // acted on at the next, 25 s after the last command.
  EXPECT_EQ(form->Timer5->interval(), 15000);
  EXPECT_TRUE(form->Timer5->isActive());
}

// The page goes on sending "keepAlive" while an alert box is open; those commands wait for the box,
// but they show the movie is alive.
TEST_F(Form1Test, CommandsWaitingBehindAnAlertKeepTheWatchdogQuiet) {
  auto form = MakeForm();
  MovieClient movie(form->ShockwaveFlash1->Port());
  bool alertDone = false;
  // The handler does not return for 20000 ticks, twice the limit. The watchdog stays quiet only if
  // a command is stamped when it arrives, not when its turn comes.
  form->ShowAlert = [&](const QString&) {
    for (int i = 0; i < 4; ++i) {
      Now += 5000;
      movie.Send("keepAlive");
      EXPECT_TRUE(WaitUntil([&] { return form->FLastCommandTick == Now; }, 2000));
      form->Timer5Timer();
    }
    alertDone = true;
  };
  movie.Send("alert", "hello");
  ASSERT_TRUE(WaitUntil([&] { return alertDone; }));
  EXPECT_EQ(Terminations, 0);
}

TEST_F(Form1Test, TheErrorLogOnlyEverGrows) {
  ASSERT_TRUE(WriteFile(Folder.filePath("tremolynx.log"), "an old line\n"));
  auto form = MakeForm();
  Run(*form, "noteOn", "x");
  TErrorLog::Append("two\nlines");
  EXPECT_EQ(
      ErrorLogLines(),
      (QStringList{"an old line", "'x' n'est pas une valeur entière correcte", "two\\nlines"}));
}

TEST_F(Form1Test, TheOutputDeviceAndDefaultOutputSurviveARestart) {
  {
    // The inner block destroys this form before the next one reads the settings, so whatever it
    // saves on the way out is in the file. No config folder exists yet, so saving has to create
    // it.
    auto form = MakeForm();
    form->MidiOutputPort1->SetPortId(1);
    form->TrackOutputs1->DefaultOutputPort = 2;
  }
  auto form = MakeForm();
  EXPECT_EQ(form->MidiOutputPort1->PortId(), 1);
  EXPECT_EQ(form->TrackOutputs1->DefaultOutputPort, 2);
  EXPECT_TRUE(Outputs[1]->IsOpen());
  EXPECT_FALSE(Outputs[0]->IsOpen());
}

TEST_F(Form1Test, ABrokenSettingsFileStartsWithTheDefaultsAndIsLogged) {
  QDir().mkpath(Folder.filePath("config"));
  // The first file breaks off after a readable PortId of 1, yet the port is 0: that value is not
  // kept from a damaged file. The second is sound XML with a word for the number.
  for (const QByteArray& content :
       {QByteArray("<Configuration><Form1><MidiOutputPort1.PortId>1</MidiOutputPort1.PortId>"),
        QByteArray("<Configuration><Form1><MidiOutputPort1.PortId>one</MidiOutputPort1.PortId>"
                   "</Form1></Configuration>"),
        QByteArray("not xml at all")}) {
    ASSERT_TRUE(WriteFile(SettingsPath, content));
    auto form = MakeForm();
    EXPECT_EQ(form->MidiOutputPort1->PortId(), 0) << content.constData();
    EXPECT_TRUE(ErrorLogLines().last().startsWith("Settings file"))
        << ErrorLogLines().join('|').toStdString();
  }
}

// A saved device unplugged since the last run, or a device 0 that fails: start-up goes on, the
// movie loads and hears its version, and the saved choice outlives the run.
TEST_F(Form1Test, AnOutputThatWillNotOpenIsLoggedAndStartUpGoesOn) {
  struct Case {
    int SavedPortId;
    bool DeviceZeroFails;
    QStringList Logged;
  };
  // Saved device 7 will not open, so device 0 plays instead; if that fails too, both failures are
  // logged in the order tried. With 0 saved there is no other device to turn to, hence one line.
  const Case cases[] = {
      {7,
       false,
       {"MIDI output device 7: Unable to open port; device 0 plays instead until it is back"}},
      {7,
       true,
       {"MIDI output device 7: Unable to open port; device 0 plays instead until it is back",
        "MIDI output device 0: Unable to open port"}},
      {0, true, {"MIDI output device 0: Unable to open port"}},
  };
  QDir().mkpath(Folder.filePath("config"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.SavedPortId);
    // The log is compared whole, so each pass has to start without one.
    QFile::remove(TErrorLog::Path());
    ASSERT_TRUE(WriteFile(SettingsPath,
                          "<?xml version=\"1.0\"?><Configuration><Form1><MidiOutputPort1.PortId>" +
                              QByteArray::number(c.SavedPortId) +
                              "</MidiOutputPort1.PortId></Form1></Configuration>"));
    Outputs[0]->SetFailOpen(c.DeviceZeroFails);
    Outputs[0]->Clear();
    {
      auto form = MakeForm();
      EXPECT_EQ(ErrorLogLines(), c.Logged);
      EXPECT_TRUE(form->MidiInput1->IsPortOpen(0));
      MovieClient movie(form->ShockwaveFlash1->Port());
      ASSERT_TRUE(movie.WaitForVariables(1));
      EXPECT_EQ(movie.Variables[0], (std::pair<QString, QString>{"version", "9"}));
      movie.Send("noteOn", "0,60,100");
      if (!c.DeviceZeroFails) {
        ASSERT_TRUE(WaitUntil([&] { return Outputs[0]->MessageCount() == 1; }));
        EXPECT_EQ(Outputs[0]->Sent(), (Sent{{0x90, 60, 100}}));
      }
    }
    // Read after the form is destroyed, so a save at shutdown is covered: playing on device 0 must
    // not overwrite the saved 7.
    TSettings saved;
    saved.Load(SettingsPath);
    EXPECT_EQ(saved.MidiOutputPortId, c.SavedPortId);
  }
}

}  // namespace
}  // namespace tremolynx
