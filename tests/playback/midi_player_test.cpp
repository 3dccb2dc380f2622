#include "playback/midi_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/system_timer_service.h"
#include "platform/virtual/manual_timer_service.h"
#include "playback/track_outputs.h"
#include "support/captured_errors.h"
#include "support/midi_file_builder.h"
#include "support/virtual_midi_fixture.h"
#include "support/wait.h"

namespace tremolynx {
namespace {

using Sent = std::vector<platform::VirtualOutput::Bytes>;
using Bytes = platform::VirtualOutput::Bytes;
using testing::MidiFileBuilder;

class MidiPlayerTest : public VirtualMidiTest {
 protected:
  void SetUp() override {
    VirtualMidiTest::SetUp();
    Player = std::make_unique<MidiPlayer>(Timers);
    Player->SetTimerPeriod(1);
    Player->SetTimerResolution(4);
    Player->OnStop = [this](MidiPlayer*) { Events.push_back("stop"); };
    Player->OnPlay = [this](MidiPlayer*) { Events.push_back("play"); };
    Player->OnPause = [this](MidiPlayer*) { Events.push_back("pause"); };
    Player->OnFastForward = [this](MidiPlayer*) { Events.push_back("fastforward"); };
  }
  void TearDown() override {
    Player.reset();
    Routing.reset();
    VirtualMidiTest::TearDown();
  }

  // Routes `file` to device 0 and hands it to the player; the device's log starts empty.
  void Load(MidiFileBuilder& file) {
    Routing = std::make_unique<TrackOutputs>();
    Routing->SetFile(&file.Data());
    Routing->SetActive(true);
    Player->SetOutputs(Routing.get());
    Outputs[0]->Clear();
  }

  platform::ManualTimerService Timers;
  std::unique_ptr<MidiPlayer> Player;
  std::unique_ptr<TrackOutputs> Routing;
  std::vector<std::string> Events;
};

TEST_F(MidiPlayerTest, EachPeriodAdvancesByTheScaledElapsedTimeAndCarriesTheFraction) {
  struct Case {
    int32_t TempoPercent;
    bool FastForward;
    uint32_t ElapsedMs;
    int Periods;
    int32_t AdvancedMs;
  };
  const Case cases[] = {
      {100, false, 4, 1, 4},  {150, false, 4, 1, 6},   {150, false, 5, 1, 7},
      {150, false, 5, 2, 15},  // the half millisecond left over by the first period is not lost
      {0, false, 4, 1, 0},    {100, true, 4, 1, 16},   {150, true, 5, 1, 28},
      {150, true, 5, 2, 60},  {33, false, 1, 100, 33},
  };
  MidiFileBuilder file(96);
  file.Event(0, 100000, 0xB0, 1, 1);
  Load(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.TempoPercent << "% " << c.Periods << " x " << c.ElapsedMs << " ms");
    Player->SetPosition(0);
    Player->TempoPercent = c.TempoPercent;
    if (c.FastForward)
      Player->SetFastForward(true);
    else
      Player->SetPlay(true);
    for (int i = 0; i < c.Periods; ++i) {
      Timers.SetNow(Timers.Time() + c.ElapsedMs);
      Timers.Fire();
    }
    EXPECT_EQ(Player->Time(), c.AdvancedMs);
    Player->SetPlay(false);
    Player->SetFastForward(false);
  }
}

TEST_F(MidiPlayerTest, StatesFireTheirEventsAndKeepExactlyOneTimer) {
  MidiFileBuilder file(96);
  file.Event(0, 100000, 0xB0, 1, 1);
  Load(file);
  Player->SetPlay(true);
  EXPECT_TRUE(Player->Play());
  EXPECT_EQ(Timers.RunningTimers(), 1u);
  EXPECT_EQ(Timers.LastDelay(), 4u);
  EXPECT_EQ(Timers.OpenPeriods(), 1);
  Player->SetPaused(true);
  Player->SetPlay(true);
  Player->SetFastForward(true);
  Player->SetPaused(true);
  Player->SetPaused(false);  // back to fast forward
  EXPECT_TRUE(Player->FastForward());
  EXPECT_EQ(Timers.RunningTimers(), 1u);
  Player->SetPlay(true);
  Player->SetPlay(false);
  EXPECT_EQ(Timers.RunningTimers(), 0u);
  EXPECT_EQ(Timers.OpenPeriods(), 0);
  Player->SetPlay(false);
  EXPECT_EQ(Events, (std::vector<std::string>{"play", "pause", "play", "fastforward", "pause",
                                              "fastforward", "play", "stop"}));
}

TEST_F(MidiPlayerTest, NothingToPlayOrNoTimerEndsStopped) {
  Player->SetPlay(true);  // no routing at all
  EXPECT_EQ(Events, std::vector<std::string>{"stop"});

  MidiFileBuilder file(96);
  Load(file);
  Events.clear();
  Timers.FailBeginPeriod(true);
  Player->SetPlay(true);
  Timers.FailBeginPeriod(false);
  Timers.FailSetEvent(true);
  Player->SetPlay(true);
  EXPECT_EQ(Events, (std::vector<std::string>{"stop", "stop"}));
  EXPECT_EQ(Timers.RunningTimers(), 0u);
  EXPECT_EQ(Timers.OpenPeriods(), 0);
  EXPECT_FALSE(Player->Play());
}

TEST_F(MidiPlayerTest, TheEndOfTheDataStopsThePlayerWhereItIs) {
  MidiFileBuilder file(96);
  file.Event(0, 0, 0x90, 60, 100).Event(0, 96, 0x80, 60, 0);
  Load(file);
  Player->SetPlay(true);
  Timers.Advance(504);  // tick 96: the note-off lies at the position, not yet passed
  EXPECT_TRUE(Player->Play());
  Timers.Advance(4);  // tick 97
  EXPECT_FALSE(Player->Play());
  EXPECT_EQ(Timers.RunningTimers(), 0u);
  EXPECT_EQ(Outputs[0]->Sent(), (Sent{{0x90, 60, 100}, {0x80, 60, 0}}));

  // Playing again at the end: play, then stop within one period.
  Events.clear();
  Player->SetPlay(true);
  Timers.Advance(4);
  EXPECT_EQ(Events, (std::vector<std::string>{"play", "stop"}));
}

// The end of the data stops the player on the timer thread. A state change on the user-interface
// thread that reads the clock half way (resuming does) is where that stop could slip in; the
// period is fired there, on a thread of its own, and the player must still end up consistent:
// stopped with no timer, or playing with one.
TEST_F(MidiPlayerTest, AStopAtTheEndOfTheDataCannotSlipIntoAStateChange) {
  struct Case {
    const char* Name;
    void (MidiPlayer::*Begin)(bool);
    void (MidiPlayer::*Change)(bool);
    std::vector<std::string> Events;
  };
  const Case cases[] = {
      {"play after fast forward",
       &MidiPlayer::SetFastForward,
       &MidiPlayer::SetPlay,
       {"fastforward", "play", "stop"}},
      {"fast forward after play",
       &MidiPlayer::SetPlay,
       &MidiPlayer::SetFastForward,
       {"play", "fastforward", "stop"}},
  };
  MidiFileBuilder file(96);
  file.Event(0, 0, 0x90, 60, 100).Event(0, 96, 0x80, 60, 0);  // 600 ms
  Load(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Player->SetPlay(false);
    Player->SetFastForward(false);
    Player->SetPosition(0);
    Events.clear();
    (Player.get()->*c.Begin)(true);
    Timers.SetNow(Timers.Time() + 1000);  // enough to reach the end in one period
    Timers.AtNextTimeRead([this] { std::thread([this] { Timers.Fire(); }).join(); });
    (Player.get()->*c.Change)(true);
    Timers.Advance(1000);
    EXPECT_EQ(Player->State(), MidiPlayer::PlayerState::Stopped);
    EXPECT_EQ(Timers.RunningTimers(), 0u);
    EXPECT_EQ(Timers.OpenPeriods(), 0);
    EXPECT_EQ(Events, c.Events);
  }
}

// Handlers run on the timer thread too; what they raise must not leave it.
TEST_F(MidiPlayerTest, AnErrorOnTheTimerThreadIsReportedOnceAndEndsPlayback) {
  MidiFileBuilder file(96);
  file.Event(0, 1, 0xB0, 7, 50)
      .Event(0, 2, 0x90, 60, 100)
      .Event(0, 60, 0x90, 62, 100)
      .Event(0, 70, 0xB0, 7, 60);
  Load(file);
  struct Case {
    const char* Name;
    bool InOnEvent;  // else in OnStop at the end of the data
    Sent Played;
    // A seek forward afterwards: the rest, neither twice nor with notes.
    Sent Chased;
  };
  const Case cases[] = {
      {"OnEvent", true, {{0xB0, 7, 50}}, {{0xB0, 7, 60}}},
      {"OnStop",
       false,
       {{0xB0, 7, 50},
        {0x90, 60, 100},
        {0x90, 62, 100},
        {0xB0, 7, 60},
        {0x80, 60, 0},
        {0x80, 62, 0}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Player->SetPosition(0);
    Player->SetPlay(true);  // and stopped at once, where the next start then chases nothing
    Player->SetPlay(false);
    testing::CapturedErrors errors;
    Routing->OnEvent = [&](MidiIterator*, int32_t, const EventData&) {
      if (c.InOnEvent) throw std::runtime_error("handler failed");
    };
    Player->OnStop = [&](MidiPlayer*) {
      Events.push_back("stop");
      if (!c.InOnEvent) throw std::runtime_error("handler failed");
    };
    Outputs[0]->Clear();
    Events.clear();
    Player->SetPlay(true);
    Timers.Advance(1000);
    EXPECT_EQ(Events, (std::vector<std::string>{"play", "stop"}));
    EXPECT_EQ(Timers.RunningTimers(), 0u);
    EXPECT_EQ(Timers.OpenPeriods(), 0);
    EXPECT_EQ(errors.Messages(), std::vector<std::string>{"MIDI file player: handler failed"});
    EXPECT_EQ(Outputs[0]->Sent(), c.Played);

    Routing->OnEvent = nullptr;
    Outputs[0]->Clear();
    Player->SetPosition(100);
    EXPECT_EQ(Outputs[0]->Sent(), c.Chased);
  }
}

TEST_F(MidiPlayerTest, APlayerAtWorkHoldsUpNoOtherPlayer) {
  MidiFileBuilder file(96);
  file.Event(0, 1, 0x90, 60, 100).Event(0, 1000, 0x80, 60, 0);
  Load(file);
  platform::ManualTimerService otherTimers;
  TrackOutputs otherRouting;
  otherRouting.DefaultOutputPort = 1;
  otherRouting.SetFile(&file.Data());
  otherRouting.SetActive(true);
  MidiPlayer other(otherTimers);
  other.SetOutputs(&otherRouting);
  other.SetPlay(true);
  Player->SetPlay(true);
  otherTimers.SetNow(100);
  // In the middle of this player's period, the other's comes due on its own timer thread.
  Routing->OnEvent = [&](MidiIterator*, int32_t, const EventData&) {
    std::thread([&] { otherTimers.Fire(); }).join();
  };
  Timers.Advance(100);
  EXPECT_EQ(other.Time(), 100);
}

TEST_F(MidiPlayerTest, SeekingWhilePlayingSilencesAndChasesFromTheStartWhenGoingBack) {
  MidiFileBuilder file(96);
  file.Event(0, 0, 0xB0, 7, 30)
      .Event(0, 10, 0x90, 60, 100)
      .Event(0, 500, 0x80, 60, 0)
      .Event(0, 1000, 0xB0, 1, 1);
  Load(file);
  Player->SetPlay(true);
  Timers.Advance(200);  // 38 ticks: the note sounds
  ASSERT_EQ(Outputs[0]->Sent().back(), (Bytes{0x90, 60, 100}));

  Outputs[0]->Clear();
  Player->SetPosition(800);  // forward: the note is released, nothing to chase
  EXPECT_EQ(Outputs[0]->Sent(), (Sent{{0x80, 60, 0}}));
  EXPECT_TRUE(Player->Play());

  Outputs[0]->Clear();
  Player->SetPosition(5);  // back: controllers reset, then the chase from the start
  EXPECT_EQ(Outputs[0]->Sent(), (Sent{{0xB0, 7, 90}, {0xB0, 7, 30}}));
  EXPECT_EQ(Player->Position(), 5);
  EXPECT_TRUE(Player->Play());
}

TEST_F(MidiPlayerTest, APositionWrittenWhileStoppedIsWherePlayStarts) {
  MidiFileBuilder file(96);
  file.Event(0, 100, 0x90, 60, 100).Event(0, 500, 0x90, 62, 100).Event(0, 900, 0x80, 62, 0);
  Load(file);
  Player->SetPosition(400);
  Player->SetPlay(true);
  Timers.Advance(1000);  // 192 ticks: up to 592
  EXPECT_EQ(Outputs[0]->Sent(), (Sent{{0x90, 62, 100}}));
}

TEST_F(MidiPlayerTest, ARebuiltRoutingGetsTheControllersBeforeThePositionAgain) {
  MidiFileBuilder file(96);
  file.Event(0, 100, 0xB0, 7, 50).Event(0, 150, 0x90, 60, 100).Event(0, 5000, 0xB0, 1, 1);
  Load(file);
  Player->SetPosition(300);
  Player->SetPlay(true);
  Player->SetPlay(false);
  Routing->SetActive(false);  // the host's pause: routing off ...
  Routing->SetActive(true);   // ... and on again to resume
  Outputs[0]->Clear();
  Player->SetPlay(true);
  EXPECT_EQ(Outputs[0]->Sent(), (Sent{{0xB0, 7, 50}}));
  EXPECT_EQ(Player->Position(), 300);
}

TEST_F(MidiPlayerTest, TimerPeriodNeverGoesBelowTheMinimum) {
  platform::ManualTimerService coarse;
  coarse.SetMinPeriod(2);
  MidiPlayer player(coarse);
  EXPECT_EQ(player.TimerPeriod(), 2);
  player.SetTimerPeriod(0);
  EXPECT_EQ(player.TimerPeriod(), 2);
  player.SetTimerPeriod(5);
  EXPECT_EQ(player.TimerPeriod(), 5);
}

// With the real timer: the end of the data stops the player on the timer's thread, and a user
// stopping, seeking and restarting at the same time never meets a callback in the middle.
TEST_F(MidiPlayerTest, RealTimerPlaysToTheEndAndStopsOnItsOwnThread) {
  platform::SystemTimerService timers;
  MidiPlayer player(timers);
  MidiFileBuilder file(960);
  for (int i = 0; i < 200; ++i)
    file.Event(0, i * 4, 0x90, 60, 100).Event(0, i * 4 + 2, 0x80, 60, 0);
  TrackOutputs routing;
  routing.SetFile(&file.Data());
  routing.SetActive(true);
  player.SetOutputs(&routing);
  std::atomic<bool> stopped{false};
  std::thread::id stopThread;
  int32_t stopPosition = 0;
  player.OnStop = [&](MidiPlayer*) {
    stopThread = std::this_thread::get_id();
    stopPosition = player.Position();  // the player is busy stopping on this very thread
    stopped = true;
  };
  for (int i = 0; i < 50; ++i) {
    player.SetPlay(true);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    player.SetPosition(i * 7 % 800);
    player.SetPlay(false);
  }
  stopped = false;
  player.SetPosition(0);
  player.TempoPercent = 400;
  player.SetPlay(true);  // 800 ticks at 960 PPQN: 500 ms of music, 125 ms at 400 %
  // Meanwhile the user-interface thread reads and writes what the end of the data reads.
  ASSERT_TRUE(testing::WaitFor([&] {
    player.SetTimerPeriod(player.TimerPeriod() == 1 ? 2 : 1);
    return stopped.load();
  }));
  EXPECT_NE(stopThread, std::this_thread::get_id());
  EXPECT_GT(stopPosition, 798);  // beyond the last event
  EXPECT_EQ(player.Position(), stopPosition);
}

}  // namespace
}  // namespace tremolynx
