/*
 * Drives a real main window over virtual MIDI devices and checks the bytes that reach the outputs,
 * the lines in the error log and the window's own state. A command takes one of two ways in: Run
 * hands it straight to OnMovieCommand, so its effect can be checked on the next line, while a
 * MovieClient sends it through the bridge's port, and the test must wait for the event loop to
 * carry it. The clock, the counters and the debug window live in the fixture and the window's
 * callbacks point back to them, so a window must go before the fixture does.
 */
#include "host/main_window.h"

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
#include "host/movie_bridge.h"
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

// Each test has a temporary folder that plays the program's own: the movie, the settings, the
// cache and the log all lie under it, so no test sees what another left behind.
class MainWindowTest : public VirtualMidiTest {
 protected:
  void SetUp() override {
    VirtualMidiTest::SetUp();
    ASSERT_TRUE(folder_.isValid());
    executable_ = folder_.filePath("tremolynx");
    ASSERT_TRUE(WriteFile(folder_.filePath("flash.swf"), "<html>movie</html>"));
    // The config folder is not made here, so a window normally starts without a settings file.
    // Tests that need one create the folder with mkpath first.
    settings_path_ = folder_.filePath("config/config.xml");
    // The log's place follows from this path: for "tremolynx" it is "tremolynx.log" in the same
    // folder. It is set before a window exists because start-up itself may log.
    ErrorLog::SetExecutablePath(executable_);
  }

  // When this returns, the settings have been read and the devices opened. Whatever should affect
  // start-up, such as a settings file or an output that fails, must therefore be in place before
  // the call.
  std::unique_ptr<MainWindow> MakeWindow() {
    MainWindow::Options options;
    options.executable_path = executable_;
    options.settings_path = settings_path_;
    // The lambda reads now_ at each call, so a test moves the window's time by assigning to the
    // member.
    options.ticks = [this] { return now_; };
    options.cache_folder = folder_.filePath("cache");
    auto window = std::make_unique<MainWindow>(options);
    // Counting in place of quitting lets a test run on past the end of the program and tell one
    // call from two.
    window->terminate = [this] { ++terminations_; };
    window->show_alert = [this](const QString& text) { alerts_.push_back(text); };
    window->SetDebugWindow(&debug_);
    window->output_port->SetSysexLatency(0);
    return window;
  }

  // As the bridge raises a command: a failure ends up in the error log.
  static void Run(MainWindow& window, const QString& command, const QString& args = {}) {
    // Guard keeps a failing command from ending the test, so a loop over bad input reaches its
    // next case and leaves a log line for this one.
    ErrorLog::Guard([&] { window.OnMovieCommand(command, args); });
  }

  QTemporaryDir folder_;
  QString executable_;
  QString settings_path_;
  // Milliseconds in 32 bits, so the count wraps to 0 after 0xFFFFFFFF. The watchdog test starts
  // shortly before that point.
  uint32_t now_ = 1000;
  int terminations_ = 0;
  QStringList alerts_;
  DebugWindow debug_;
};

TEST_F(MainWindowTest, StartsTheDevicesAndTheMovieWhichHearsTheVersionAndPlays) {
  auto window = MakeWindow();
  EXPECT_TRUE(outputs_[0]->IsOpen());
  EXPECT_TRUE(window->input->IsPortOpen(0));
  EXPECT_TRUE(window->input->IsPortOpen(1));
  EXPECT_FALSE(window->input->IsPortOpen(2));

  MovieClient movie(window->movie_bridge->Port());
  // Once the version has arrived the bridge has taken the client on, so the note sent next has a
  // connection to travel over.
  ASSERT_TRUE(movie.WaitForVariables(1));
  EXPECT_EQ(movie.variables[0], (std::pair<QString, QString>{"version", "9"}));
  movie.Send("noteOn", "9,36,100");
  ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() == 1; }));
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x99, 36, 100}}));
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

TEST_F(MainWindowTest, LivePlayCommandsSendTheirBytes) {
  struct Case {
    const char* command;
    const char* args;
    Sent expected;
  };
  // The order of the fields differs by command: notes put the channel first, changeController puts
  // it second and changePatch last. So "3,10,4" gives 0xC0 + 4 = 0xC4 and patch 10, and "7,0,100"
  // gives 0xB0, 7, 100. Fields beyond those needed are ignored, and names are matched with their
  // case, so "noteon" sends nothing.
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
  auto window = MakeWindow();
  for (const Case& c : cases) {
    // Emptied for each case, or a command that should send nothing would be compared with the
    // bytes of the one before.
    outputs_[0]->Clear();
    Run(*window, c.command, c.args);
    EXPECT_EQ(outputs_[0]->Sent(), c.expected) << c.command << " " << c.args;
  }
  // An unknown name or a surplus field is passed over in silence; neither counts as a failure.
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

// A value outside its MIDI range would become another message or a status byte in a data position.
TEST_F(MainWindowTest, ALivePlayValueOutOfMidiRangeIsLoggedAndNothingIsSent) {
  // Two cases show what cutting values to bytes would do. "256,316,-156" would become 0x90, 60,
  // 100, a perfectly ordinary note, and channel 63 added to 0xC0 gives 0xFF, the MIDI reset.
  const std::pair<const char*, const char*> cases[] = {
      {"noteOn", "16,60,100"},        {"noteOn", "-1,60,100"},
      {"noteOn", "0,200,100"},        {"noteOn", "0,60,128"},
      {"noteOn", "256,316,-156"},     {"noteOff", "0,128,0"},
      {"noteOff", "0,60,-1"},         {"changePatch", "0,255,0"},
      {"changePatch", "0,5,63"},      {"changeController", "128,0,0"},
      {"changeController", "7,16,0"}, {"changeController", "7,0,300"},
      {"changePitchShift", "16,64"},  {"changePitchShift", "2,128"},
  };
  auto window = MakeWindow();
  for (const auto& [command, args] : cases) Run(*window, command, args);
  EXPECT_EQ(outputs_[0]->MessageCount(), 0u);
  // One line for each case, in the same order. The fields are checked in turn and the first bad
  // one ends the command, so "256,316,-156" reports its channel and says nothing of the note or
  // velocity.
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

// Releases follow a tally of what was started, not a sweep over all notes and channels. A note
// started twice gets two note-offs, and the sustain pedal, controller 64, is let go on channel 2
// where it was pressed.
TEST_F(MainWindowTest, AllNotesOffReleasesWhatTheMovieStarted) {
  auto window = MakeWindow();
  Run(*window, "noteOn", "0,60,100");
  Run(*window, "noteOn", "0,60,100");
  Run(*window, "changeController", "64,2,127");
  // Drops the three starting messages, so that the comparison holds the releases alone.
  outputs_[0]->Clear();
  Run(*window, "allNotesOff");
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x80, 60, 0}, {0x80, 60, 0}, {0xB2, 64, 0}}));
}

TEST_F(MainWindowTest, AFieldThatIsNotANumberIsLoggedAndNothingIsSent) {
  // A missing field reads as an empty one, so "0,60" and ",60,0" both log ''. Conversion stops at
  // the first bad field: "0,x,y" names x and not y.
  const std::pair<const char*, const char*> cases[] = {
      {"noteOn", "0,60,loud"},
      {"noteOn", "0,60"},
      {"noteOff", ",60,0"},
      {"changePatch", "0,x,y"},
      {"changeController", "7,ch,100"},
      {"changePitchShift", "2"},
  };
  auto window = MakeWindow();
  for (const auto& [command, args] : cases) Run(*window, command, args);
  EXPECT_EQ(outputs_[0]->MessageCount(), 0u);
  const QStringList expected = {
      "'loud' n'est pas une valeur entière correcte", "'' n'est pas une valeur entière correcte",
      "'' n'est pas une valeur entière correcte",     "'x' n'est pas une valeur entière correcte",
      "'ch' n'est pas une valeur entière correcte",   "'' n'est pas une valeur entière correcte"};
  EXPECT_EQ(ErrorLogLines(), expected);
}

TEST_F(MainWindowTest, EveryCommandStampsTheWatchdogAndIsEchoedWhileTheDebugWindowShows) {
  auto window = MakeWindow();
  // Moved on from the starting 1000, so that a stamp of 5000 can come from the command alone and
  // not from start-up.
  now_ = 5000;
  Run(*window, "noSuchCommand", "a,b");
  EXPECT_EQ(window->last_command_tick_, 5000u);
  // While the debug window is hidden nothing is collected for later, so it opens empty.
  EXPECT_EQ(debug_.lines->count(), 0);

  Run(*window, "showDebug");
  EXPECT_TRUE(debug_.isVisible());
  Run(*window, "noSuchCommand", "a,b");
  // The debug window was still hidden when showDebug arrived, so that command has no line and the
  // single one here belongs to the command after it.
  ASSERT_EQ(debug_.lines->count(), 1);
  EXPECT_EQ(debug_.lines->item(0)->text(), "noSuchCommand : a,b");
  debug_.ClearLines();
  EXPECT_EQ(debug_.lines->count(), 0);

  // With a limit of 1000 lines this sends 1005 commands, numbered 0 to 1004. The five oldest lines
  // drop off the top, which leaves 5 first and 1004 last.
  for (int i = 0; i < DebugWindow::kMaxLines + 5; ++i)
    Run(*window, "keepAlive", QString::number(i));
  ASSERT_EQ(debug_.lines->count(), DebugWindow::kMaxLines);
  EXPECT_EQ(debug_.lines->item(0)->text(), "keepAlive : 5");
  EXPECT_EQ(debug_.lines->item(DebugWindow::kMaxLines - 1)->text(), "keepAlive : 1004");
  debug_.hide();
}

TEST_F(MainWindowTest, SettingsCommandsAndTheirLockAfterUpdate) {
  auto window = MakeWindow();
  Run(*window, "setDomain", "example.com");
  // An empty domain is a value like any other and replaces the earlier one.
  Run(*window, "setDomain", "");
  EXPECT_EQ(window->domain_, "");
  Run(*window, "setDomain", " example.org ");
  Run(*window, "setBaseURL", "http://example.org/songs/");
  // The spaces around the name are kept: the domain is stored exactly as the movie sent it.
  EXPECT_EQ(window->domain_, " example.org ");
  // The text has a comma, which would split it if alert took its argument apart into fields as the
  // note commands do.
  Run(*window, "alert", "héllo, world");
  EXPECT_EQ(alerts_, QStringList{"héllo, world"});

  int updater_shown = 0;
  window->show_updater = [&] {
    EXPECT_EQ(window->movie_bridge->Port(), 0);  // the movie is unloaded first
    ++updater_shown;
  };
  Run(*window, "update");
  EXPECT_TRUE(window->updating_);
  EXPECT_EQ(updater_shown, 1);
  // From "update" on, setDomain and Quit have no effect, while setBaseURL still goes through. The
  // checks below hold all three to that.
  Run(*window, "setDomain", "evil.example");
  Run(*window, "setBaseURL", "http://example.org/other/");
  Run(*window, "Quit");
  EXPECT_EQ(window->domain_, " example.org ");
  EXPECT_EQ(window->base_url_, "http://example.org/other/");
  EXPECT_EQ(terminations_, 0);
}

// The movie's connection goes away (closed, reset, replaced by a reloaded page) while a command
// runs an event loop of its own. The program must survive it, and the next movie must be heard.
TEST_F(MainWindowTest, TheMovieMayVanishWhileACommandWaits) {
  // Three waits and three losses make nine runs. An alert and a stalled download block until the
  // test lets them go; the quick download ends by itself with a 404.
  enum class Block { kAlert, kStalledDownload, kQuickDownload };
  enum class Loss { kClose, kReset, kReplace };
  for (const Block block : {Block::kAlert, Block::kStalledDownload, Block::kQuickDownload}) {
    for (const Loss loss : {Loss::kClose, Loss::kReset, Loss::kReplace}) {
      testing::TestHttpServer server;
      server.Stall("/stall.mid");
      server.Status("/missing.mid", 404);
      SCOPED_TRACE("block " + std::to_string(static_cast<int>(block)) + ", loss " +
                   std::to_string(static_cast<int>(loss)));
      // Each run has a window of its own, so a bridge upset by one loss cannot spoil the next run.
      auto window = MakeWindow();
      const quint16 port = window->movie_bridge->Port();
      // Doubles as a flag: while it is set, the alert command is inside its loop, and the poll
      // below can end that loop through it. It is cleared as soon as exec returns, because the
      // loop object dies with the callback.
      QEventLoop* alert = nullptr;
      window->show_alert = [&](const QString&) {
        QEventLoop modal;  // as a modal box does
        alert = &modal;
        modal.exec();
        alert = nullptr;
      };
      auto movie = std::make_unique<MovieClient>(port);
      std::unique_ptr<MovieClient> replacement;
      auto lose = [&] {
        if (loss == Loss::kClose) movie->Socket().close();
        if (loss == Loss::kReset) movie->Reset();
        if (loss == Loss::kReplace) replacement = std::make_unique<MovieClient>(port);
      };
      bool lost = false;
      // The download commands below fetch from this host, so the domain has to allow it before
      // they are sent.
      movie->Send("setDomain", "127.0.0.1");
      if (block == Block::kAlert) movie->Send("alert", "hello");
      if (block == Block::kStalledDownload) movie->Send("loadMidiFile", server.Url("/stall.mid"));
      // Here the loss follows the command at once, with no check that the download has begun, so
      // the two overlap as they may.
      if (block == Block::kQuickDownload) {
        movie->Send("loadMidiFile", server.Url("/missing.mid"));
        lose();
        lost = true;
      }
      // Acts from inside the command's event loop, as the browser and the server would: loses
      // the connection, lets the bridge notice and clean up, then ends the command.
      bool released = false;
      // Counts polls made after the bridge has noticed the loss. Twenty of them at 10 ms give its
      // deferred clean-up about 200 ms to run while the command is still waiting.
      int settling = 0;
      QTimer poll;
      // WaitUntil cannot act while a command's own event loop runs on top of it, but a timer is
      // served by whichever loop is running. That is why the steps sit in this handler.
      QObject::connect(&poll, &QTimer::timeout, [&] {
        // The timer goes on ticking after the release, and the alert must not be ended twice.
        if (released) return;
        if (!lost) {
          // Holds back until the command really blocks: either the alert's loop is running or the
          // server has seen the request.
          if (alert == nullptr && !server.requests.contains("/stall.mid")) return;
          lost = true;
          lose();
          return;
        }
        // With a replacement the bridge has a movie connected again, so MovieConnected cannot tell
        // that the first one went. The old client's closed socket does.
        const bool noticed = loss == Loss::kReplace
                                 ? movie->Socket().state() == QAbstractSocket::UnconnectedState
                                 : !window->movie_bridge->MovieConnected();
        if (!noticed || ++settling < 20) return;
        released = true;
        if (alert != nullptr) alert->quit();
        server.Hangup();
      });
      poll.start(10);
      ASSERT_TRUE(WaitUntil([&] { return released; }));

      // A replacement is already the bridge's current movie and is used as it is; a further client
      // would push it out in turn.
      std::unique_ptr<MovieClient> next =
          replacement ? std::move(replacement) : std::make_unique<MovieClient>(port);
      ASSERT_TRUE(next->Connected());
      outputs_[0]->Clear();
      // A note that comes through shows that the bridge accepts commands again after the
      // interrupted one.
      next->Send("noteOn", "0,60,100");
      ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() == 1; }));
      EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x90, 60, 100}}));
    }
  }
}

TEST_F(MainWindowTest, QuitEndsTheProgram) {
  auto window = MakeWindow();
  Run(*window, "Quit");
  EXPECT_EQ(terminations_, 1);
}

TEST_F(MainWindowTest, CtrlClickOnTheSplashOpensTheDebugWindow) {
  auto window = MakeWindow();
  window->show();
  auto click = [&](Qt::KeyboardModifiers modifiers) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                      Qt::LeftButton, modifiers);
    // sendEvent delivers the press before it returns, so the visibility can be checked straight
    // away.
    QApplication::sendEvent(window.get(), &press);
  };
  click(Qt::NoModifier);
  EXPECT_FALSE(debug_.isVisible());
  click(Qt::ControlModifier);
  EXPECT_TRUE(debug_.isVisible());
  debug_.hide();
}

TEST_F(MainWindowTest, TheSplashHidesWhenTheBarReachesAHundred) {
  auto window = MakeWindow();
  window->show();
  EXPECT_EQ(window->size(), QSize(273, 105));
  // The steps are made by hand, and no event loop runs in between, so the splash timer cannot add
  // any. After 99 the window still shows; the hundredth hides it and stops the timer.
  for (int i = 0; i < 99; ++i) window->AdvanceSplash();
  EXPECT_TRUE(window->isVisible());
  window->AdvanceSplash();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->splash_timer->isActive());
  EXPECT_EQ(window->splash_progress->value(), 100);
}

TEST_F(MainWindowTest, TheWatchdogEndsTheProgramOnlyAfterTenSecondsOfSilence) {
  // This is 8192 ms before the wrap, so the second step of 5000 carries the counter past zero, to
  // 1808.
  now_ = 0xFFFFE000u;  // the tick counter wraps during this test
  auto window = MakeWindow();
  // Each command starts the ten seconds anew, so 50 seconds pass here without an end.
  for (int i = 0; i < 10; ++i) {
    now_ += 5000;
    Run(*window, "keepAlive");
    window->CheckWatchdog();
  }
  EXPECT_EQ(terminations_, 0);
  // Ten seconds exactly are still allowed: 10000 ms of silence passes and 10001 ends the program.
  now_ += 10000;
  window->CheckWatchdog();
  EXPECT_EQ(terminations_, 0);
  now_ += 1;
  window->CheckWatchdog();
  EXPECT_EQ(terminations_, 1);
  // Silence is noticed at a check, not at the moment the limit passes. If one check falls exactly
  // 10 s after the last command, the next comes 15 s later, after 25 s of silence.
  EXPECT_EQ(window->watchdog_timer->interval(), 15000);
  EXPECT_TRUE(window->watchdog_timer->isActive());
}

// The page goes on sending "keepAlive" while an alert box is open; those commands wait for the box,
// but they show the movie is alive.
TEST_F(MainWindowTest, CommandsWaitingBehindAnAlertKeepTheWatchdogQuiet) {
  auto window = MakeWindow();
  MovieClient movie(window->movie_bridge->Port());
  bool alert_done = false;
  // The callback does not return until four commands have come in. That spans 20 s of the test's
  // clock, twice the limit, with the alert command unfinished throughout.
  window->show_alert = [&](const QString&) {
    for (int i = 0; i < 4; ++i) {
      now_ += 5000;
      movie.Send("keepAlive");
      // Waiting here runs the event loop inside the callback, so the bridge can receive the
      // command. The stamp has to be set on arrival, as the command itself cannot run before the
      // alert is done.
      EXPECT_TRUE(WaitUntil([&] { return window->last_command_tick_ == now_; }, 2000));
      window->CheckWatchdog();
    }
    alert_done = true;
  };
  movie.Send("alert", "hello");
  ASSERT_TRUE(WaitUntil([&] { return alert_done; }));
  EXPECT_EQ(terminations_, 0);
}

TEST_F(MainWindowTest, TheErrorLogOnlyEverGrows) {
  ASSERT_TRUE(WriteFile(folder_.filePath("tremolynx.log"), "an old line\n"));
  auto window = MakeWindow();
  Run(*window, "noteOn", "x");
  // A line break inside a message is written as a backslash and an n, so one entry stays one line
  // of the log.
  ErrorLog::Append("two\nlines");
  EXPECT_EQ(
      ErrorLogLines(),
      (QStringList{"an old line", "'x' n'est pas une valeur entière correcte", "two\\nlines"}));
}

TEST_F(MainWindowTest, TheOutputDeviceAndDefaultOutputSurviveARestart) {
  {
    // Nothing here asks for a save. The choices must be in the settings file by the time the
    // window is destroyed at the end of this block.
    auto window = MakeWindow();
    window->output_port->SetPortId(1);
    window->track_outputs->default_output_port = 2;
  }
  auto window = MakeWindow();
  EXPECT_EQ(window->output_port->PortId(), 1);
  EXPECT_EQ(window->track_outputs->default_output_port, 2);
  EXPECT_TRUE(outputs_[1]->IsOpen());
  EXPECT_FALSE(outputs_[0]->IsOpen());
}

TEST_F(MainWindowTest, ABrokenSettingsFileStartsWithTheDefaultsAndIsLogged) {
  QDir().mkpath(folder_.filePath("config"));
  // A file cut short, a value that is no number and text that is no XML. The first holds a
  // readable port 1 before it breaks off, yet port 0 is expected: nothing from a broken file is
  // kept.
  for (const QByteArray& content :
       {QByteArray("<Configuration><Form1><MidiOutputPort1.PortId>1</MidiOutputPort1.PortId>"),
        QByteArray("<Configuration><Form1><MidiOutputPort1.PortId>one</MidiOutputPort1.PortId>"
                   "</Form1></Configuration>"),
        QByteArray("not xml at all")}) {
    ASSERT_TRUE(WriteFile(settings_path_, content));
    auto window = MakeWindow();
    EXPECT_EQ(window->output_port->PortId(), 0) << content.constData();
    // The log grows from round to round, so the last line is the one to look at.
    EXPECT_TRUE(ErrorLogLines().last().startsWith("Settings file"))
        << ErrorLogLines().join('|').toStdString();
  }
}

// A saved device unplugged since the last run, or a device 0 that fails: start-up goes on, the
// movie loads and hears its version, and the saved choice outlives the run.
TEST_F(MainWindowTest, AnOutputThatWillNotOpenIsLoggedAndStartUpGoesOn) {
  struct Case {
    int saved_port_id;
    bool device_zero_fails;
    QStringList logged;
  };
  // Device 7 is absent, so device 0 takes its place; if that fails as well, it adds a second line.
  // When device 0 is itself the saved choice there is nothing to fall back on, and one line
  // remains.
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
  QDir().mkpath(folder_.filePath("config"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved_port_id);
    // The log is compared whole in each round, so the lines of the round before must go.
    QFile::remove(ErrorLog::Path());
    ASSERT_TRUE(WriteFile(settings_path_,
                          "<?xml version=\"1.0\"?><Configuration><Form1><MidiOutputPort1.PortId>" +
                              QByteArray::number(c.saved_port_id) +
                              "</MidiOutputPort1.PortId></Form1></Configuration>"));
    // Set before the window is made, because that is when the device is opened.
    outputs_[0]->SetFailOpen(c.device_zero_fails);
    outputs_[0]->Clear();
    {
      auto window = MakeWindow();
      EXPECT_EQ(ErrorLogLines(), c.logged);
      EXPECT_TRUE(window->input->IsPortOpen(0));
      MovieClient movie(window->movie_bridge->Port());
      ASSERT_TRUE(movie.WaitForVariables(1));
      EXPECT_EQ(movie.variables[0], (std::pair<QString, QString>{"version", "9"}));
      movie.Send("noteOn", "0,60,100");
      if (!c.device_zero_fails) {
        ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() == 1; }));
        EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x90, 60, 100}}));
      }
    }
    // Read after the window has gone, so this is what the run left behind. A saved 7 must not have
    // become 0 just because device 0 played.
    Settings saved;
    saved.Load(settings_path_);
    EXPECT_EQ(saved.midi_output_port_id, c.saved_port_id);
  }
}

}  // namespace
}  // namespace tremolynx
