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

using namespace std::chrono_literals;
using Sent = std::vector<platform::VirtualOutput::Bytes>;
using Bytes = platform::VirtualOutput::Bytes;
using testing::MidiFileBuilder;

// The first microsecond of musical time at which `tick` is reached at PPQN 96 and the standard's
// 500 000 us per quarter.
uint64_t MusicUs(uint64_t tick) {
  return (tick * 500000 + 95) / 96;
}

class MidiPlayerTest : public VirtualMidiTest {
 protected:
  void SetUp() override {
    VirtualMidiTest::SetUp();
    player_ = std::make_unique<MidiPlayer>(timers_);
    player_->on_stop = [this](MidiPlayer*) { events_.push_back("stop"); };
    player_->on_play = [this](MidiPlayer*) { events_.push_back("play"); };
    player_->on_pause = [this](MidiPlayer*) { events_.push_back("pause"); };
    player_->on_fast_forward = [this](MidiPlayer*) { events_.push_back("fastforward"); };
  }
  void TearDown() override {
    player_.reset();
    routing_.reset();
    VirtualMidiTest::TearDown();
  }

  // Routes `file` to device 0 and hands it to the player; the device's log starts empty.
  void Load(MidiFileBuilder& file) {
    auto routing = std::make_unique<TrackOutputs>();
    routing->SetFile(&file.Data());
    routing->SetActive(true);
    // The player leaves the routing it had before that routing goes.
    player_->SetOutputs(routing.get());
    routing_ = std::move(routing);
    outputs_[0]->Clear();
  }

  // Logs the clock's reading as each event goes out.
  void LogSendTimes() {
    routing_->on_event = [this](MidiIterator*, int32_t, const EventData&) {
      sent_at_.push_back(timers_.NowUs());
    };
  }

  platform::ManualTimerService timers_;
  std::unique_ptr<MidiPlayer> player_;
  std::unique_ptr<TrackOutputs> routing_;
  std::vector<std::string> events_;
  std::vector<uint64_t> sent_at_;
};

// Each event leaves when the music reaches its tick, to the microsecond: not at the next period
// of a timer, and not a tick later. Ticks 1, 7 and 50 lie at no whole millisecond.
TEST_F(MidiPlayerTest, EachEventLeavesAtItsExactTimeAtAnyTempoPercentAndSpeed) {
  struct Case {
    int32_t tempo_percent;
    bool fast_forward;
  };
  const Case cases[] = {{100, false}, {150, false}, {33, false}, {100, true}, {150, true}};
  MidiFileBuilder file(96);
  file.Event(0, 1, 0x90, 60, 100).Event(0, 7, 0x80, 60, 0).Event(0, 50, 0xB0, 1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tempo_percent << "% " << c.fast_forward);
    Load(file);
    LogSendTimes();
    sent_at_.clear();
    player_->SetTempoPercent(c.tempo_percent);
    const uint64_t start = timers_.NowUs();
    if (c.fast_forward)
      player_->SetFastForward(true);
    else
      player_->SetPlay(true);
    const uint64_t rate = uint64_t(c.tempo_percent) * (c.fast_forward ? 4 : 1);
    std::vector<uint64_t> expected;
    for (uint64_t tick : {1, 7, 50})
      expected.push_back(start + (MusicUs(tick) * 100 + rate - 1) / rate);
    // Just before the first: nothing yet.
    timers_.Advance(std::chrono::microseconds(expected[0] - start - 1));
    EXPECT_TRUE(sent_at_.empty());
    timers_.Advance(2s);
    EXPECT_EQ(sent_at_, expected);
    player_->SetPlay(false);
    player_->SetFastForward(false);
    player_->SetPosition(0);
  }
}

// A change of the tempo while the player sleeps toward its next event moves that event: the music
// so far keeps the old tempo, the rest takes the new one.
TEST_F(MidiPlayerTest, ATempoChangeWhileWaitingWakesThePlayerAndKeepsTheMusicSoFar) {
  MidiFileBuilder file(96);
  file.Event(0, 96, 0x90, 60, 100);  // 500 ms of music
  Load(file);
  LogSendTimes();
  player_->SetPlay(true);
  timers_.Advance(100ms);
  EXPECT_EQ(timers_.NextTimerDeadline(), 500'000u);
  player_->SetTempoPercent(200);                     // 400 ms of music left, at twice the speed
  EXPECT_LE(timers_.NextTimerDeadline(), 100'000u);  // woken at once ...
  timers_.Advance(0us);
  EXPECT_EQ(timers_.NextTimerDeadline(), 300'000u);  // ... to sleep toward the event's new time
  timers_.Advance(50ms);
  player_->SetTempoPercent(0);  // 200 ms of music so far, and now standing still
  timers_.Advance(10s);
  EXPECT_TRUE(sent_at_.empty());
  player_->SetTempoPercent(300);  // the last 300 ms of music in 100 ms
  timers_.Advance(10s);
  EXPECT_EQ(sent_at_, std::vector<uint64_t>{10'250'000u});
}

TEST_F(MidiPlayerTest, PauseAndResumeLoseNoTime) {
  MidiFileBuilder file(96);
  file.Event(0, 96, 0x90, 60, 100).Event(0, 192, 0x80, 60, 0);  // at 500 and 1000 ms
  Load(file);
  LogSendTimes();
  player_->SetPlay(true);
  timers_.Advance(200ms + 300us);
  player_->SetPaused(true);
  timers_.Advance(5s);
  EXPECT_TRUE(sent_at_.empty());
  player_->SetPaused(false);
  timers_.Advance(5s);
  // The 299.7 ms of music left at the pause come after the resume, then 500 ms more.
  EXPECT_EQ(sent_at_, (std::vector<uint64_t>{5'500'000u, 6'000'000u}));
}

// A seek while the player sleeps toward an event far ahead: it wakes and plays on from the new
// position, the time of the next event counted from the seek.
TEST_F(MidiPlayerTest, ASeekWhileWaitingWakesThePlayerForTheNewPosition) {
  MidiFileBuilder file(96);
  file.Event(0, 96, 0x90, 60, 100).Event(0, 960, 0x90, 62, 100).Event(0, 1000, 0x80, 62, 0);
  Load(file);
  LogSendTimes();
  player_->SetPlay(true);
  timers_.Advance(100ms);
  player_->SetPosition(900);
  timers_.Advance(10s);
  EXPECT_EQ(sent_at_, (std::vector<uint64_t>{100'000u + MusicUs(960) - MusicUs(900),
                                             100'000u + MusicUs(1000) - MusicUs(900)}));
}

// A negative tempo has no next event to sleep toward: the position moves back in steps.
TEST_F(MidiPlayerTest, ANegativeTempoMovesThePositionBackInSteps) {
  MidiFileBuilder file(96);
  file.Event(0, 1000, 0xB0, 1, 1);
  Load(file);
  player_->SetPosition(192);  // 1000 ms
  player_->SetTempoPercent(-100);
  player_->SetPlay(true);
  timers_.Advance(100ms);
  EXPECT_EQ(player_->Position(), 172);  // 900 ms
  EXPECT_EQ(timers_.NextTimerDeadline(), 100'000u + MidiPlayer::kBackwardStepUs);
}

TEST_F(MidiPlayerTest, StatesFireTheirEventsAndKeepExactlyOneTimer) {
  MidiFileBuilder file(96);
  file.Event(0, 100000, 0xB0, 1, 1);
  Load(file);
  player_->SetPlay(true);
  EXPECT_TRUE(player_->Play());
  EXPECT_EQ(timers_.RunningTimers(), 1u);
  player_->SetPaused(true);
  player_->SetPlay(true);
  player_->SetFastForward(true);
  player_->SetPaused(true);
  player_->SetPaused(false);  // back to fast forward
  EXPECT_TRUE(player_->FastForward());
  EXPECT_EQ(timers_.RunningTimers(), 1u);
  player_->SetPlay(true);
  player_->SetPlay(false);
  EXPECT_EQ(timers_.RunningTimers(), 0u);
  player_->SetPlay(false);
  EXPECT_EQ(events_, (std::vector<std::string>{"play", "pause", "play", "fastforward", "pause",
                                               "fastforward", "play", "stop"}));
}

TEST_F(MidiPlayerTest, NothingToPlayOrNoTimerEndsStopped) {
  player_->SetPlay(true);  // no routing at all
  EXPECT_EQ(events_, std::vector<std::string>{"stop"});

  MidiFileBuilder file(96);
  Load(file);
  events_.clear();
  timers_.FailStartTimer(true);
  player_->SetPlay(true);
  EXPECT_EQ(events_, (std::vector<std::string>{"stop"}));
  EXPECT_EQ(timers_.RunningTimers(), 0u);
  EXPECT_FALSE(player_->Play());
}

TEST_F(MidiPlayerTest, TheEndOfTheDataStopsThePlayerWhereItIs) {
  MidiFileBuilder file(96);
  file.Event(0, 0, 0x90, 60, 100).Event(0, 96, 0x80, 60, 0);
  Load(file);
  player_->SetPlay(true);
  timers_.Advance(499ms);  // just before the note-off's time
  EXPECT_TRUE(player_->Play());
  timers_.Advance(1ms);  // tick 96: the note-off's time has come
  EXPECT_FALSE(player_->Play());
  EXPECT_EQ(player_->Position(), 96);
  EXPECT_EQ(timers_.RunningTimers(), 0u);
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x90, 60, 100}, {0x80, 60, 0}}));

  // Playing again at the end: play, then stop at once.
  events_.clear();
  player_->SetPlay(true);
  timers_.Advance(0us);
  EXPECT_EQ(events_, (std::vector<std::string>{"play", "stop"}));
}

// The end of the data stops the player on the timer thread. A state change on the user-interface
// thread that reads the clock half way (resuming does) is where that stop could slip in; the
// timer is run there, on a thread of its own, and the player must still end up consistent:
// stopped with no timer, or playing with one.
TEST_F(MidiPlayerTest, AStopAtTheEndOfTheDataCannotSlipIntoAStateChange) {
  struct Case {
    const char* name;
    void (MidiPlayer::*begin)(bool);
    void (MidiPlayer::*change)(bool);
    std::vector<std::string> events;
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
    SCOPED_TRACE(c.name);
    player_->SetPlay(false);
    player_->SetFastForward(false);
    player_->SetPosition(0);
    events_.clear();
    (player_.get()->*c.begin)(true);
    timers_.Set(timers_.NowUs() + 1'000'000);  // the end of the data is due
    timers_.AtNextTimeRead([this] { std::thread([this] { timers_.RunDue(); }).join(); });
    (player_.get()->*c.change)(true);
    timers_.Advance(1s);
    EXPECT_EQ(player_->State(), MidiPlayer::PlayerState::kStopped);
    EXPECT_EQ(timers_.RunningTimers(), 0u);
    EXPECT_EQ(events_, c.events);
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
    const char* name;
    bool in_on_event;  // else in on_stop at the end of the data
    Sent played;
    // A seek forward afterwards: the rest, neither twice nor with notes.
    Sent chased;
  };
  const Case cases[] = {
      {"on_event", true, {{0xB0, 7, 50}}, {{0xB0, 7, 60}}},
      {"on_stop",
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
    SCOPED_TRACE(c.name);
    player_->SetPosition(0);
    player_->SetPlay(true);  // and stopped at once, where the next start then chases nothing
    player_->SetPlay(false);
    testing::CapturedErrors errors;
    routing_->on_event = [&](MidiIterator*, int32_t, const EventData&) {
      if (c.in_on_event) throw std::runtime_error("handler failed");
    };
    player_->on_stop = [&](MidiPlayer*) {
      events_.push_back("stop");
      if (!c.in_on_event) throw std::runtime_error("handler failed");
    };
    outputs_[0]->Clear();
    events_.clear();
    player_->SetPlay(true);
    timers_.Advance(1s);
    EXPECT_EQ(events_, (std::vector<std::string>{"play", "stop"}));
    EXPECT_EQ(timers_.RunningTimers(), 0u);
    EXPECT_EQ(errors.Messages(), std::vector<std::string>{"MIDI file player: handler failed"});
    EXPECT_EQ(outputs_[0]->Sent(), c.played);

    routing_->on_event = nullptr;
    outputs_[0]->Clear();
    player_->SetPosition(100);
    EXPECT_EQ(outputs_[0]->Sent(), c.chased);
  }
}

TEST_F(MidiPlayerTest, APlayerAtWorkHoldsUpNoOtherPlayer) {
  MidiFileBuilder file(96);
  file.Event(0, 1, 0x90, 60, 100).Event(0, 1000, 0x80, 60, 0);
  Load(file);
  platform::ManualTimerService other_timers;
  TrackOutputs other_routing;
  other_routing.default_output_port = 1;
  other_routing.SetFile(&file.Data());
  other_routing.SetActive(true);
  MidiPlayer other(other_timers);
  other.SetOutputs(&other_routing);
  other.SetPlay(true);
  player_->SetPlay(true);
  other_timers.Set(100'000);
  // In the middle of this player's callback, the other's comes due on its own timer thread.
  routing_->on_event = [&](MidiIterator*, int32_t, const EventData&) {
    std::thread([&] { other_timers.RunDue(); }).join();
  };
  timers_.Advance(100ms);
  EXPECT_EQ(other.Time(), 100);
}

TEST_F(MidiPlayerTest, SeekingWhilePlayingSilencesAndChasesFromTheStartWhenGoingBack) {
  MidiFileBuilder file(96);
  file.Event(0, 0, 0xB0, 7, 30)
      .Event(0, 10, 0x90, 60, 100)
      .Event(0, 500, 0x80, 60, 0)
      .Event(0, 1000, 0xB0, 1, 1);
  Load(file);
  player_->SetPlay(true);
  timers_.Advance(200ms);  // 38 ticks: the note sounds
  ASSERT_EQ(outputs_[0]->Sent().back(), (Bytes{0x90, 60, 100}));

  outputs_[0]->Clear();
  player_->SetPosition(800);  // forward: the note is released, nothing to chase
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x80, 60, 0}}));
  EXPECT_TRUE(player_->Play());

  outputs_[0]->Clear();
  player_->SetPosition(5);  // back: controllers reset, then the chase from the start
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0xB0, 7, 90}, {0xB0, 7, 30}}));
  EXPECT_EQ(player_->Position(), 5);
  EXPECT_TRUE(player_->Play());
}

TEST_F(MidiPlayerTest, APositionWrittenWhileStoppedIsWherePlayStarts) {
  MidiFileBuilder file(96);
  file.Event(0, 100, 0x90, 60, 100).Event(0, 500, 0x90, 62, 100).Event(0, 900, 0x80, 62, 0);
  Load(file);
  player_->SetPosition(400);
  player_->SetPlay(true);
  timers_.Advance(1s);  // 192 ticks: up to 592
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x90, 62, 100}}));
}

TEST_F(MidiPlayerTest, ARebuiltRoutingGetsTheControllersBeforeThePositionAgain) {
  MidiFileBuilder file(96);
  file.Event(0, 100, 0xB0, 7, 50).Event(0, 150, 0x90, 60, 100).Event(0, 5000, 0xB0, 1, 1);
  Load(file);
  player_->SetPosition(300);
  player_->SetPlay(true);
  player_->SetPlay(false);
  routing_->SetActive(false);  // the host's pause: routing off ...
  routing_->SetActive(true);   // ... and on again to resume
  outputs_[0]->Clear();
  player_->SetPlay(true);
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0xB0, 7, 50}}));
  EXPECT_EQ(player_->Position(), 300);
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
  int32_t stop_position = 0;
  player.on_stop = [&](MidiPlayer*) {
    stopThread = std::this_thread::get_id();
    stop_position = player.Position();  // the player is busy stopping on this very thread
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
  player.SetTempoPercent(400);
  player.SetPlay(true);  // 800 ticks at 960 PPQN: 500 ms of music, 125 ms at 400 %
  // Meanwhile the user-interface thread reads and writes what the end of the data reads.
  ASSERT_TRUE(testing::WaitFor([&] {
    player.SetTempoPercent(player.TempoPercent() == 400 ? 401 : 400);
    return stopped.load();
  }));
  EXPECT_NE(stopThread, std::this_thread::get_id());
  EXPECT_GE(stop_position, 798);  // at the last event, whose time has come
  EXPECT_EQ(player.Position(), stop_position);
}

}  // namespace
}  // namespace tremolynx
