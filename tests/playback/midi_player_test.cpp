#include "playback/midi_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/system_timer_service.h"
#include "platform/virtual/manual_timer_service.h"
#include "playback/track_outputs.h"
#include "support/midi_file_builder.h"
#include "support/virtual_midi_fixture.h"

namespace tremolynx {
namespace {

using Sent = std::vector<platform::VirtualOutput::Bytes>;
using Bytes = platform::VirtualOutput::Bytes;
using testing::MidiFileBuilder;

class MidiPlayerTest : public VirtualMidiTest {
 protected:
  void SetUp() override {
    VirtualMidiTest::SetUp();
    Player = std::make_unique<TMidiPlayer>(Timers);
    Player->SetTimerPeriod(1);
    Player->SetTimerResolution(4);
    Player->OnStop = [this](TMidiPlayer*) { Events.push_back("stop"); };
    Player->OnPlay = [this](TMidiPlayer*) { Events.push_back("play"); };
    Player->OnPause = [this](TMidiPlayer*) { Events.push_back("pause"); };
    Player->OnFastForward = [this](TMidiPlayer*) { Events.push_back("fastforward"); };
  }
  void TearDown() override {
    Player.reset();
    Routing.reset();
    VirtualMidiTest::TearDown();
  }

  // Routes `file` to device 0 and hands it to the player; the device's log starts empty.
  void Load(MidiFileBuilder& file) {
    Routing = std::make_unique<TTrackOutputs>();
    Routing->SetMidiData(&file.Data());
    Routing->SetActive(true);
    Player->SetTrackOutputs(Routing.get());
    Outputs[0]->Clear();
  }

  platform::ManualTimerService Timers;
  std::unique_ptr<TMidiPlayer> Player;
  std::unique_ptr<TTrackOutputs> Routing;
  std::vector<std::string> Events;
};

TEST_F(MidiPlayerTest, EachPeriodAdvancesByTheScaledElapsedTime) {
  struct Case {
    int32_t TempoPercent;
    bool FastForward;
    uint32_t ElapsedMs;
    int32_t AdvancedMs;
  };
  const Case cases[] = {
      {100, false, 4, 4}, {150, false, 4, 6}, {150, false, 5, 7},  // half a millisecond dropped
      {0, false, 4, 0},   {100, true, 4, 16}, {150, true, 5, 28},
  };
  MidiFileBuilder file(96);
  file.Event(0, 100000, 0xB0, 1, 1);
  Load(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.TempoPercent << "% " << c.ElapsedMs << " ms");
    Player->SetPosition(0);
    Player->TempoPercent = c.TempoPercent;
    if (c.FastForward)
      Player->SetFastForward(true);
    else
      Player->SetPlay(true);
    Timers.SetNow(Timers.Time() + c.ElapsedMs);
    Timers.Fire();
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
  TMidiPlayer player(coarse);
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
  TMidiPlayer player(timers);
  MidiFileBuilder file(960);
  for (int i = 0; i < 200; ++i)
    file.Event(0, i * 4, 0x90, 60, 100).Event(0, i * 4 + 2, 0x80, 60, 0);
  TTrackOutputs routing;
  routing.SetMidiData(&file.Data());
  routing.SetActive(true);
  player.SetTrackOutputs(&routing);
  std::atomic<bool> stopped{false};
  std::thread::id stopThread;
  player.OnStop = [&](TMidiPlayer*) {
    stopThread = std::this_thread::get_id();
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!stopped && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(stopped);
  EXPECT_NE(stopThread, std::this_thread::get_id());
  EXPECT_GT(player.Position(), 798);  // beyond the last event
}

}  // namespace
}  // namespace tremolynx
