#include "host/form1.h"

#include <gtest/gtest.h>

#include <QApplication>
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

  std::unique_ptr<TForm1> MakeForm() {
    TForm1::Options options;
    options.ExecutablePath = Executable;
    options.SettingsPath = SettingsPath;
    options.Ticks = [this] { return Now; };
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
  const Case cases[] = {
      {"noteOn", "9,36,100", {{0x99, 36, 100}}},
      {"noteOff", "1,60,64", {{0x81, 60, 64}}},
      {"changePatch", "3,10,4", {{0xC4, 10, 0}}},
      {"changeController", "7,0,100", {{0xB0, 7, 100}}},
      {"changePitchShift", "2,64", {{0xE2, 2, 64}}},
      {"changePitchShift", "2,64,99", {{0xE2, 2, 64}}},
      {"noteOn", "256,316,-156", {{0x90, 60, 100}}},  // only the low 8 bits count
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

TEST_F(Form1Test, AllNotesOffReleasesWhatTheMovieStarted) {
  auto form = MakeForm();
  Run(*form, "noteOn", "0,60,100");
  Run(*form, "noteOn", "0,60,100");
  Run(*form, "changeController", "64,2,127");
  Outputs[0]->Clear();
  Run(*form, "allNotesOff");
  EXPECT_EQ(Outputs[0]->Sent(), (Sent{{0x80, 60, 0}, {0x80, 60, 0}, {0xB2, 64, 0}}));
}

TEST_F(Form1Test, AFieldThatIsNotANumberIsLoggedAndNothingIsSent) {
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
  ASSERT_EQ(Debug.ListBox1->count(), 1);
  EXPECT_EQ(Debug.ListBox1->item(0)->text(), "noSuchCommand : a,b");
  Debug.Clear1Click();
  EXPECT_EQ(Debug.ListBox1->count(), 0);
  Debug.hide();
}

TEST_F(Form1Test, SettingsCommandsAndTheirLockAfterUpdate) {
  auto form = MakeForm();
  Run(*form, "setDomain", "example.com");
  Run(*form, "setDomain", "");
  EXPECT_EQ(form->FDomain, "");
  Run(*form, "setDomain", " example.org ");
  Run(*form, "setBaseURL", "http://example.org/songs/");
  EXPECT_EQ(form->FDomain, " example.org ");
  Run(*form, "alert", "héllo, world");
  EXPECT_EQ(Alerts, QStringList{"héllo, world"});

  Run(*form, "update");
  EXPECT_TRUE(form->FUpdating);
  EXPECT_EQ(form->ShockwaveFlash1->Port(), 0);  // the movie is unloaded
  Run(*form, "setDomain", "evil.example");
  Run(*form, "setBaseURL", "http://example.org/other/");
  Run(*form, "Quit");
  EXPECT_EQ(form->FDomain, " example.org ");
  EXPECT_EQ(form->FBaseURL, "http://example.org/other/");
  EXPECT_EQ(Terminations, 0);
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
  for (int i = 0; i < 99; ++i) form->Timer1Timer();
  EXPECT_TRUE(form->isVisible());
  form->Timer1Timer();
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->Timer1->isActive());
  EXPECT_EQ(form->ProgressBar1->value(), 100);
}

TEST_F(Form1Test, TheWatchdogEndsTheProgramOnlyAfterTenSecondsOfSilence) {
  Now = 0xFFFFE000u;  // the tick counter wraps during this test
  auto form = MakeForm();
  for (int i = 0; i < 10; ++i) {
    Now += 5000;
    Run(*form, "keepAlive");
    form->Timer5Timer();
  }
  EXPECT_EQ(Terminations, 0);
  Now += 10000;
  form->Timer5Timer();
  EXPECT_EQ(Terminations, 0);
  Now += 1;
  form->Timer5Timer();
  EXPECT_EQ(Terminations, 1);
  EXPECT_EQ(form->Timer5->interval(), 15000);
  EXPECT_TRUE(form->Timer5->isActive());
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

TEST_F(Form1Test, AnOutputThatWillNotOpenIsLoggedAndTheMovieNeverLoads) {
  Outputs[0]->SetFailOpen(true);
  auto form = MakeForm();
  EXPECT_EQ(ErrorLogLines(), QStringList{"Unable to open port"});
  EXPECT_EQ(form->ShockwaveFlash1->Port(), 0);
  EXPECT_FALSE(form->MidiInput1->IsPortOpen(0));
}

}  // namespace
}  // namespace tremolynx
