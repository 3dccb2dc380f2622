/*
 * These tests start the program against virtual MIDI devices, give it movie commands and check
 * what leaves the outputs, what the error log holds and how often the program asked to end.
 * Commands come in two ways: Run has taken effect when it returns, so its results are checked at
 * once, while a MovieClient sends over a connection and needs a WaitUntil before its effect can be
 * seen. Time is a plain counter that the tests move by hand, so minutes of silence pass in
 * milliseconds. Restart tests end one program before they start the next on the same settings
 * file.
 */
#include "host/program/program.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "host/base/error_log.h"
#include "host/bridge/movie_bridge.h"
#include "host/bridge/watchdog.h"
#include "host/program/debug_sink.h"
#include "host/program/movie_commands.h"
#include "host/settings/settings.h"
#include "playback/track_outputs.h"
#include "ports/midi_input.h"
#include "ports/midi_output_port.h"
#include "support/movie_client.h"
#include "support/program_fixture.h"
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

// The lines a debug window would show, and whether it was asked to show them.
class RecordedDebug : public DebugSink {
 public:
  void AddLine(const QString& line) override { lines.push_back(line); }
  void Show() override { ++shown; }

  QStringList lines;
  int shown = 0;
};

class ProgramTest : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    // Only the path is set here. A test that writes this file before the program starts creates
    // the config folder first.
    settings_path_ = folder_.filePath("config/config.xml");
  }

  // A program as the tests here want it: settings in the test's folder, the test's clock, alerts
  // collected, commands echoed to the test's debug sink. Unlike StartWindow, no movie connects.
  std::unique_ptr<Program> MakeWindow(Program::Options options = {}) {
    // These three assignments replace whatever the caller put in the same options, so a test can
    // choose only the others, such as the watchdog's period.
    options.settings_path = settings_path_;
    // The program reads the clock through this fixture, so a test moves time by changing now_,
    // even while a command is running. The program has to be gone before the fixture is.
    options.ticks = [this] { return now_; };
    options.cache_folder = folder_.filePath("cache");
    auto program = MakeProgram(std::move(options));
    // This replaces any earlier alert handler, so a test that needs its own sets it after
    // MakeWindow, not before.
    questions_->alert = [this](const QString& text) { alerts_.push_back(text); };
    program->SetDebugSink(&debug_);
    return program;
  }

  QString settings_path_;
  uint32_t now_ = 1000;
  QStringList alerts_;
  // The lines are not cleared between programs: a test that starts two of them finds the echoes of
  // both here.
  RecordedDebug debug_;
};

TEST_F(ProgramTest, StartsTheDevicesAndTheMovieWhichHearsTheVersionAndPlays) {
  auto window = MakeWindow();
  EXPECT_TRUE(outputs_[0]->IsOpen());
  EXPECT_TRUE(window->Components().InputPortOpen(0));
  EXPECT_TRUE(window->Components().InputPortOpen(1));
  EXPECT_FALSE(window->Components().InputPortOpen(2));

  MovieClient movie(window->Bridge().Port());
  ASSERT_TRUE(movie.WaitForVariables(1));
  EXPECT_EQ(movie.variables[0], (std::pair<QString, QString>{"version", "9"}));
  movie.Send("noteOn", "9,36,100");
  ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() == 1; }));
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x99, 36, 100}}));
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

// The position of the channel differs by command: it is the first field of "noteOn" but the last
// of "changePatch" and the middle one of "changeController". So "3,10,4" is bank 3, patch 10,
// channel 4 and sends 0xC4, 10, 0. Command names are case-sensitive, and surplus fields are
// ignored.
TEST_F(ProgramTest, LivePlayCommandsSendTheirBytes) {
  struct Case {
    const char* command;
    const char* args;
    Sent expected;
  };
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
    // One window serves all the cases, so the output is emptied before each; otherwise a command
    // that sends nothing would be compared with the bytes of the one before.
    outputs_[0]->Clear();
    Run(*window, c.command, c.args);
    EXPECT_EQ(outputs_[0]->Sent(), c.expected) << c.command << " " << c.args;
  }
  // An unknown or wrongly capitalised command is passed over without a log line, unlike a known
  // command with a bad value.
  EXPECT_TRUE(ErrorLogLines().isEmpty());
}

// A value outside its MIDI range would become another message or a status byte in a data position.
TEST_F(ProgramTest, ALivePlayValueOutOfMidiRangeIsLoggedAndNothingIsSent) {
  // The fields of "256,316,-156" cut down to bytes would be 0, 60 and 100, a valid note on, so the
  // range check has to see the full integers. All three are out of range there, yet only the
  // channel is logged: a command stops at its first bad value and leaves one line.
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

// Notes are counted, not just marked as on: two note ons for note 60 need two note offs. The
// controller 64 left at 127 on channel 2 is set back to 0 after the notes.
TEST_F(ProgramTest, AllNotesOffReleasesWhatTheMovieStarted) {
  auto window = MakeWindow();
  Run(*window, "noteOn", "0,60,100");
  Run(*window, "noteOn", "0,60,100");
  Run(*window, "changeController", "64,2,127");
  // Drops the two note ons and the controller message, so that the comparison below sees only what
  // the release sends.
  outputs_[0]->Clear();
  Run(*window, "allNotesOff");
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x80, 60, 0}, {0x80, 60, 0}, {0xB2, 64, 0}}));
}

// A missing field reads as empty text and is logged as '', the same as a field left blank. Reading
// stops at the first bad field: "0,x,y" logs 'x' and says nothing of 'y'.
TEST_F(ProgramTest, AFieldThatIsNotANumberIsLoggedAndNothingIsSent) {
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

TEST_F(ProgramTest, EveryCommandStampsTheWatchdogAndIsEchoed) {
  auto window = MakeWindow();
  // The clock leaves its starting value before the command, so a stamp of 5000 can only come from
  // the command and not from the start of the program.
  now_ = 5000;
  Run(*window, "noSuchCommand", "a,b");
  EXPECT_EQ(window->MovieWatchdog().LastCommandTick(), 5000u);
  Run(*window, "showDebug");
  EXPECT_EQ(debug_.shown, 1);
  // The echo is the name, " : " and the arguments, so a command without arguments ends in a space.
  // "showDebug" is itself echoed.
  EXPECT_EQ(debug_.lines, (QStringList{"noSuchCommand : a,b", "showDebug : "}));
}

// The domain is kept exactly as sent, with its spaces, and may be set to empty text. Once "update"
// has run, "setDomain" and "Quit" no longer have an effect, while "setBaseURL" still does.
TEST_F(ProgramTest, SettingsCommandsAndTheirLockAfterUpdate) {
  auto window = MakeWindow();
  Run(*window, "setDomain", "example.com");
  Run(*window, "setDomain", "");
  EXPECT_EQ(window->Commands().Domain(), "");
  Run(*window, "setDomain", " example.org ");
  Run(*window, "setBaseURL", "http://example.org/songs/");
  EXPECT_EQ(window->Commands().Domain(), " example.org ");
  // The comma belongs to the message: "alert" shows its whole argument text and does not split it
  // into fields.
  Run(*window, "alert", "héllo, world");
  EXPECT_EQ(alerts_, QStringList{"héllo, world"});

  int updater_shown = 0;
  QObject::connect(&window->Commands(), &MovieCommands::UpdateRequested, [&] {
    // Checked inside the handler because the order matters: the bridge has already given up its
    // port when the signal is emitted.
    EXPECT_EQ(window->Bridge().Port(), 0);  // the movie is unloaded first
    ++updater_shown;
  });
  Run(*window, "update");
  EXPECT_TRUE(window->Commands().Updating());
  EXPECT_EQ(updater_shown, 1);
  Run(*window, "setDomain", "evil.example");
  Run(*window, "setBaseURL", "http://example.org/other/");
  Run(*window, "Quit");
  EXPECT_EQ(window->Commands().Domain(), " example.org ");
  EXPECT_EQ(window->Commands().BaseUrl(), "http://example.org/other/");
  EXPECT_EQ(terminations_, 0);
}

// The movie's connection goes away (closed, reset, replaced by a reloaded page) while a command
// runs an event loop of its own. The program must survive it, and the next movie must be heard.
TEST_F(ProgramTest, TheMovieMayVanishWhileACommandWaits) {
  enum class Block { kAlert, kStalledDownload, kQuickDownload };
  enum class Loss { kClose, kReset, kReplace };
  // Nine combinations, each with a server, a program and connections of its own, so nothing left
  // over from one can hide a failure in the next.
  for (const Block block : {Block::kAlert, Block::kStalledDownload, Block::kQuickDownload}) {
    for (const Loss loss : {Loss::kClose, Loss::kReset, Loss::kReplace}) {
      testing::TestHttpServer server;
      server.Stall("/stall.mid");
      server.Status("/missing.mid", 404);
      SCOPED_TRACE("block " + std::to_string(static_cast<int>(block)) + ", loss " +
                   std::to_string(static_cast<int>(loss)));
      auto window = MakeWindow();
      const quint16 port = window->Bridge().Port();
      // Points at a loop on the alert handler's stack and is set only while that loop exists.
      // Being non-null is therefore also the sign that the alert is open.
      QEventLoop* alert = nullptr;
      questions_->alert = [&](const QString&) {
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
      movie->Send("setDomain", "127.0.0.1");
      if (block == Block::kAlert) movie->Send("alert", "hello");
      if (block == Block::kStalledDownload) movie->Send("loadMidiFile", server.Url("/stall.mid"));
      // Here the connection is lost straight after sending, without waiting for the command to
      // start. The other two blocks are lost later by the poll, once the command is known to be
      // waiting.
      if (block == Block::kQuickDownload) {
        movie->Send("loadMidiFile", server.Url("/missing.mid"));
        lose();
        lost = true;
      }
      // Acts from inside the command's event loop, as the browser and the server would: loses
      // the connection, lets the bridge notice and clean up, then ends the command.
      bool released = false;
      int settling = 0;
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        // The timer goes on firing during the waits further down. Without this return it would
        // count on and end the command again.
        if (released) return;
        if (!lost) {
          // The command has reached its own event loop when the alert is open or the server has
          // seen the request for the stalled file. Until then the connection must stay up, or the
          // loss would come too early to test anything.
          if (alert == nullptr && !server.requests.contains("/stall.mid")) return;
          lost = true;
          lose();
          return;
        }
        // With a replacement the bridge still has a movie, so MovieConnected cannot show the loss;
        // the old client's socket going unconnected does.
        const bool noticed = loss == Loss::kReplace
                                 ? movie->Socket().state() == QAbstractSocket::UnconnectedState
                                 : !window->Bridge().MovieConnected();
        // Ticks are counted only once the loss has been noticed. The command is held until the
        // twentieth, about 200 ms at 10 ms a tick, so the clean-up happens while the command is
        // still on the stack.
        if (!noticed || ++settling < 20) return;
        released = true;
        if (alert != nullptr) alert->quit();
        server.Hangup();
      });
      poll.start(10);
      ASSERT_TRUE(WaitUntil([&] { return released; }));

      // A replacement is already connected and serves as the next movie; after a close or a reset
      // a new client connects to the same port.
      std::unique_ptr<MovieClient> next =
          replacement ? std::move(replacement) : std::make_unique<MovieClient>(port);
      ASSERT_TRUE(next->Connected());
      outputs_[0]->Clear();
      next->Send("noteOn", "0,60,100");
      ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() == 1; }));
      EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x90, 60, 100}}));
    }
  }
}

TEST_F(ProgramTest, QuitEndsTheProgram) {
  auto window = MakeWindow();
  Run(*window, "Quit");
  EXPECT_EQ(terminations_, 1);
}

// The watchdog's own timer runs here every few milliseconds; the test's clock says how much time
// has passed.
TEST_F(ProgramTest, TheWatchdogEndsTheProgramOnlyAfterTenSecondsOfSilence) {
  EXPECT_EQ(Program::Options().watchdog_period_ms, 15000);
  // Set before the program starts, so the watchdog's first reading is 8192 ticks short of the
  // wrap. The second step of 5000 goes past it: 0xFFFFE000 + 10000 is 1808. Elapsed time has to be
  // an unsigned difference to come out right there.
  now_ = 0xFFFFE000u;  // the tick counter wraps during this test
  Program::Options options;
  options.watchdog_period_ms = 5;
  auto window = MakeWindow(std::move(options));
  EXPECT_TRUE(window->MovieWatchdog().Running());
  MovieClient movie(window->Bridge().Port());
  // Before the first page arrives the longer two-minute limit applies, so the ten-second checks
  // below would mean nothing without this wait.
  ASSERT_TRUE(WaitUntil([&] { return window->MovieWatchdog().FirstPageArrived(); }));
  // The condition is never met, so this simply runs the event loop for 50 ms, time for several
  // checks at a period of 5 ms.
  const auto let_it_check = [] { WaitUntil([] { return false; }, 50); };
  for (int i = 0; i < 10; ++i) {
    now_ += 5000;
    Run(*window, "keepAlive");
    let_it_check();
  }
  EXPECT_EQ(terminations_, 0);
  // Exactly 10000 ticks of silence is still allowed; it takes one more to end the program.
  now_ += 10000;
  let_it_check();
  EXPECT_EQ(terminations_, 0);
  now_ += 1;
  EXPECT_TRUE(WaitUntil([&] { return terminations_ > 0; }));
}

// Started by hand, the program waits for a person to open its page: two minutes before the first
// page connects, then the usual ten seconds of silence.
TEST_F(ProgramTest, TheWatchdogGivesAPersonTwoMinutesToOpenThePage) {
  Program::Options options;
  options.watchdog_period_ms = 5;
  auto window = MakeWindow(std::move(options));
  const auto let_it_check = [] { WaitUntil([] { return false; }, 50); };
  // A minute is far over the ten-second limit but under the two-minute one, so surviving it shows
  // which limit is in force before a page connects.
  now_ += 60000;
  let_it_check();
  EXPECT_EQ(terminations_, 0);
  MovieClient movie(window->Bridge().Port());
  movie.Send("noteOn", "0,60,100");
  // The note on the output proves that the command was handled. Moving the clock before that could
  // let the command's stamp land after the jump and hide the silence.
  ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() == 1; }));
  now_ += 10001;  // the page went silent
  EXPECT_TRUE(WaitUntil([&] { return terminations_ > 0; }));
  EXPECT_TRUE(ErrorLogLines().isEmpty());

  // The old program goes before the count is reset, since its watchdog would otherwise go on
  // ending the program and add to the new count.
  window.reset();
  terminations_ = 0;
  Program::Options again;
  again.watchdog_period_ms = 5;
  auto unvisited = MakeWindow(std::move(again));
  // The two minutes count from this second program's start, not from tick 0: 120000 ticks later it
  // still runs, and one more ends it. Only this ending is logged; a page that falls silent leaves
  // no line.
  now_ += 120000;
  let_it_check();
  EXPECT_EQ(terminations_, 0);
  now_ += 1;
  EXPECT_TRUE(WaitUntil([&] { return terminations_ > 0; }));
  EXPECT_EQ(ErrorLogLines(),
            QStringList{"No page connected within 2 minutes of the start; the program ends"});
}

// The page goes on sending "keepAlive" while an alert box is open; those commands wait for the box,
// but they show the movie is alive.
TEST_F(ProgramTest, CommandsWaitingBehindAnAlertKeepTheWatchdogQuiet) {
  Program::Options options;
  options.watchdog_period_ms = 5;  // it checks while the commands wait
  auto window = MakeWindow(std::move(options));
  MovieClient movie(window->Bridge().Port());
  bool alert_done = false;
  questions_->alert = [&](const QString&) {
    for (int i = 0; i < 4; ++i) {
      now_ += 5000;
      movie.Send("keepAlive");
      // The wait runs the event loop inside the alert, which is how the arriving command can stamp
      // the watchdog while its execution is held back. Four steps of 5000 make 20 s, twice the
      // limit, so without those stamps the program would end.
      EXPECT_TRUE(
          WaitUntil([&] { return window->MovieWatchdog().LastCommandTick() == now_; }, 2000));
      WaitUntil([] { return false; }, 20);
    }
    alert_done = true;
  };
  movie.Send("alert", "hello");
  ASSERT_TRUE(WaitUntil([&] { return alert_done; }));
  EXPECT_EQ(terminations_, 0);
}

// The program lives while any connection talks to it: here the user's page falls silent while a
// site's page, waiting for the user's decision on its site, goes on sending "keepAlive".
TEST_F(ProgramTest, APageWaitingForItsSitesGrantKeepsTheProgramAlive) {
  Program::Options options;
  options.watchdog_period_ms = 5;
  auto window = MakeWindow(std::move(options));
  MovieClient movie(window->Bridge().Port());
  ASSERT_TRUE(WaitUntil([&] { return window->MovieWatchdog().FirstPageArrived(); }));
  // The third argument gives this client another origin. It never asks for access here, and its
  // "keepAlive" still has to stamp the watchdog.
  MovieClient relay(window->Bridge().Port(), QString(), "https://site.example");
  ASSERT_TRUE(relay.Connected());
  for (int i = 0; i < 4; ++i) {
    now_ += 5000;
    relay.Send("keepAlive");
    ASSERT_TRUE(WaitUntil([&] { return window->MovieWatchdog().LastCommandTick() == now_; }));
    WaitUntil([] { return false; }, 20);  // the watchdog checks
  }
  EXPECT_EQ(terminations_, 0);
}

// However long the program works on a command (here 11 s go by inside it, with no event loop
// running), that time is not the page's silence: the silence counts from the command's end.
TEST_F(ProgramTest, TheProgramsOwnWorkOnACommandIsNotThePagesSilence) {
  Program::Options options;
  options.watchdog_period_ms = 5;
  auto window = MakeWindow(std::move(options));
  MovieClient movie(window->Bridge().Port());
  bool alert_done = false;
  questions_->alert = [&](const QString&) {
    // The clock jumps past the limit without an event loop running, so no check can happen during
    // the command. The first one comes afterwards and would end the program if the silence counted
    // from the command's arrival.
    now_ += 11000;
    alert_done = true;
  };
  movie.Send("alert", "busy");
  ASSERT_TRUE(WaitUntil([&] { return alert_done; }));
  WaitUntil([] { return false; }, 50);  // the watchdog checks
  EXPECT_EQ(terminations_, 0);
  now_ += 10001;
  EXPECT_TRUE(WaitUntil([&] { return terminations_ > 0; }));
}

// A line break inside a message is written as a backslash and an n, so one message stays one line
// of the log. A line that was there before the start is kept.
TEST_F(ProgramTest, TheErrorLogOnlyEverGrows) {
  ASSERT_TRUE(WriteFile(folder_.filePath("tremolynx.log"), "an old line\n"));
  auto window = MakeWindow();
  Run(*window, "noteOn", "x");
  ErrorLog::Append("two\nlines");
  EXPECT_EQ(
      ErrorLogLines(),
      (QStringList{"an old line", "'x' n'est pas une valeur entière correcte", "two\\nlines"}));
}

TEST_F(ProgramTest, TheOutputDeviceAndDefaultOutputSurviveARestart) {
  {
    auto window = MakeWindow();
    // Nothing here asks for a save: both values have to be in the settings file by the time the
    // window is destroyed at the end of this block.
    window->Components().OutputPort().SetPortId(1);
    window->Components().Tracks().default_output_port = 2;
  }
  auto window = MakeWindow();
  EXPECT_EQ(window->Components().OutputPort().PortId(), 1);
  EXPECT_EQ(window->Components().Tracks().default_output_port, 2);
  EXPECT_TRUE(outputs_[1]->IsOpen());
  // The saved device is the only one of the two that is open; device 0 is not kept open beside it.
  EXPECT_FALSE(outputs_[0]->IsOpen());
}

TEST_F(ProgramTest, ABrokenSettingsFileStartsWithTheDefaultsAndIsLogged) {
  QDir().mkpath(folder_.filePath("config"));
  // Three kinds of damage: elements left unclosed, a port id that is no number, and text that is
  // not XML. The first holds a readable port id of 1 before it breaks off, yet the port stays 0,
  // so nothing from a half-read file is used.
  for (const QByteArray& content :
       {QByteArray("<Configuration><Form1><MidiOutputPort1.PortId>1</MidiOutputPort1.PortId>"),
        QByteArray("<Configuration><Form1><MidiOutputPort1.PortId>one</MidiOutputPort1.PortId>"
                   "</Form1></Configuration>"),
        QByteArray("not xml at all")}) {
    ASSERT_TRUE(WriteFile(settings_path_, content));
    auto window = MakeWindow();
    EXPECT_EQ(window->Components().OutputPort().PortId(), 0) << content.constData();
    // The log keeps growing over the rounds, so only its last line belongs to this one.
    EXPECT_TRUE(ErrorLogLines().last().startsWith("Settings file"))
        << ErrorLogLines().join('|').toStdString();
  }
}

// A saved device unplugged since the last run, or a device 0 that fails: start-up goes on, the
// movie loads and hears its version, and the saved choice outlives the run.
TEST_F(ProgramTest, AnOutputThatWillNotOpenIsLoggedAndStartUpGoesOn) {
  struct Case {
    int saved_port_id;
    bool device_zero_fails;
    QStringList logged;
  };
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
    // Each case compares the whole log, so the lines of the case before have to go.
    QFile::remove(ErrorLog::Path());
    ASSERT_TRUE(WriteFile(settings_path_,
                          "<?xml version=\"1.0\"?><Configuration><Form1><MidiOutputPort1.PortId>" +
                              QByteArray::number(c.saved_port_id) +
                              "</MidiOutputPort1.PortId></Form1></Configuration>"));
    // The failure has to be in place before the program starts, because the output is opened
    // during start-up.
    outputs_[0]->SetFailOpen(c.device_zero_fails);
    outputs_[0]->Clear();
    {
      auto window = MakeWindow();
      EXPECT_EQ(ErrorLogLines(), c.logged);
      EXPECT_TRUE(window->Components().InputPortOpen(0));
      MovieClient movie(window->Bridge().Port());
      ASSERT_TRUE(movie.WaitForVariables(1));
      EXPECT_EQ(movie.variables[0], (std::pair<QString, QString>{"version", "9"}));
      movie.Send("noteOn", "0,60,100");
      // With device 0 failing as well there is no output to look at. The note is still sent, to a
      // program that has no open device.
      if (!c.device_zero_fails) {
        ASSERT_TRUE(WaitUntil([&] { return outputs_[0]->MessageCount() == 1; }));
        EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x90, 60, 100}}));
      }
    }
    // Read only after the program has ended, so anything it saved on the way out is included.
    // Device 0 stood in for device 7 during the run, but the file must still say 7, or the user's
    // choice would be lost once the device is back.
    Settings saved;
    saved.Load(settings_path_);
    EXPECT_EQ(saved.midi_output_port_id, c.saved_port_id);
  }
}

}  // namespace
}  // namespace tremolynx
