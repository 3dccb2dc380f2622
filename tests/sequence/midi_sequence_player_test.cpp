#include "sequence/midi_sequence_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/virtual/manual_timer_service.h"
#include "ports/midi_output_port.h"
#include "sequence/midi_sequence.h"
#include "sequence/timed_note_scheduler.h"
#include "sequence/timed_notes_fixture.h"
#include "support/wait.h"

namespace tremolynx {
namespace {

using Bytes = platform::VirtualOutput::Bytes;

// One item of an exchange text.
std::string Group(unsigned kind, uint32_t time, unsigned channel, unsigned data1, unsigned data2,
                  uint32_t param = 0) {
  char group[24];
  std::snprintf(group, sizeof group, "%01X%08X%02X%02X%02X%08X", kind, time, channel, data1, data2,
                param);
  return group;
}

std::string NoteOn(uint32_t time, unsigned note) {
  return Group(0, time, 0, note, 100);
}

// The clock in microseconds at `ms`, and the first microsecond after it, when an item whose time
// that is fires.
constexpr uint64_t Ms(uint64_t ms) {
  return ms * 1000;
}
constexpr uint64_t After(uint64_t ms) {
  return ms * 1000 + 1;
}

// A message and the clock's time when it went out.
struct Fired {
  uint64_t at;
  Bytes data;
  friend bool operator==(const Fired&, const Fired&) = default;
};

void PrintTo(const Fired& fired, std::ostream* out) {
  *out << fired.at << ": " << int(fired.data[0]) << " " << int(fired.data[1]) << " "
       << int(fired.data[2]);
}

Fired On(uint64_t at, uint8_t note) {
  return {at, {0x90, note, 100}};
}

// The timed notes run on a clock of their own, so that the player's is the only thread that sleeps
// on Clock.
class SequencePlayerTest : public TimedNotesFixture {
 protected:
  SequencePlayerTest() : TimedNotesFixture(0) {}
  void TearDown() override {
    // The owner's order: players before the timed notes and the port.
    players_.clear();
    TimedNotesFixture::TearDown();
  }

  // Starts a player whose reports are logged under `name`.
  MidiSequencePlayer& Start(std::shared_ptr<MidiSequence> sequence, const std::string& name = "",
                            bool stop_first = false) {
    players_.push_back(
        std::make_unique<MidiSequencePlayer>(std::move(sequence), *port_, *notes_, clock_));
    MidiSequencePlayer& player = *players_.back();
    player.on_event = [this, name](const std::string& number) { Log(name + "seqEvent=" + number); };
    player.on_end = [this, name] { Log(name + "sequenceEnd=1"); };
    if (stop_first) player.Stop();
    player.Start();
    return player;
  }
  MidiSequencePlayer& Start(const std::string& text) {
    return Start(MidiSequence::CreateFromText(text));
  }

  // Steps the clock from one wake-up time of the player to the next, up to `until_ms` or the
  // player's end, and returns what was sent meanwhile with the clock's time when it went out.
  std::vector<Fired> Run(MidiSequencePlayer& player, uint64_t until_ms) {
    std::vector<Fired> fired;
    for (;;) {
      EXPECT_TRUE(clock_.WaitIdle([&] { return player.Ended(); }));
      const auto sent = outputs_[0]->Sent();
      for (size_t i = seen_; i < sent.size(); ++i) fired.push_back({clock_.NowUs(), sent[i]});
      seen_ = sent.size();
      if (player.Ended()) break;
      const auto next = clock_.NextSleeperDeadline();
      if (!next || *next > Ms(until_ms)) break;
      clock_.Set(*next);
    }
    return fired;
  }

  void Log(const std::string& line) {
    std::lock_guard lock(log_lock_);
    log_.push_back(line);
  }
  std::vector<std::string> Reports() {
    std::lock_guard lock(log_lock_);
    return log_;
  }

  platform::ManualTimerService clock_{Ms(1000)};
  std::vector<std::unique_ptr<MidiSequencePlayer>> players_;

 private:
  size_t seen_ = 0;
  std::mutex log_lock_;
  std::vector<std::string> log_;
};

TEST_F(SequencePlayerTest, ItemsFireOnceTheirTimeIsStrictlyPassedAndTiesInListOrder) {
  auto sequence = MidiSequence::CreateFromText(NoteOn(500, 64) + NoteOn(0, 60) + NoteOn(500, 62) +
                                               Group(1, 700, 0, 60, 30));
  auto& player = Start(sequence);
  EXPECT_EQ(Run(player, 10000), (std::vector<Fired>{On(After(1000), 60),
                                                    On(After(1500), 64),
                                                    On(After(1500), 62),
                                                    {After(1700), {0x80, 60, 30}}}));
  EXPECT_TRUE(player.Ended());
  EXPECT_FALSE(player.Playing());
  EXPECT_EQ(Reports(), std::vector<std::string>{"sequenceEnd=1"});
  EXPECT_EQ(sequence.use_count(), 1);  // the player let go of it
}

TEST_F(SequencePlayerTest, EachKindActsOnThePortOrTheTimedNotes) {
  auto& player =
      Start(Group(0, 0, 1, 60, 100) + Group(1, 0, 1, 60, 64) +
            Group(3, 0, 5, 10, 2) +  // bank 5, program 10, MIDI channel in Data2
            Group(4, 0, 3, 90, 0) + Group(7, 0, 4, 10, 20) + Group(8, 0, 5, 0, 64) +
            Group(9, 0, 0, 1, 2) +  // no action of its own
            // Not one well-formed message each, so not sent: a channel of 16 would
            // make a controller change a program change and a pitch bend a system
            // message.
            Group(4, 0, 16, 90, 0) + Group(7, 0, 16, 10, 20) + Group(8, 0, 16, 0, 64) +
            Group(0, 0, 0, 0x80, 100) + Group(3, 0, 0, 10, 16) + Group(2, 0, 9, 36, 127, 500));
  const auto fired = Run(player, 10000);
  std::vector<Bytes> sent;
  for (const auto& message : fired) sent.push_back(message.data);
  EXPECT_EQ(sent, (std::vector<Bytes>{{0x91, 60, 100},
                                      {0x81, 60, 64},
                                      {0xC2, 10, 0},
                                      {0xB3, 7, 90},
                                      {0xB4, 10, 20},
                                      {0xE5, 0, 64},
                                      {0x99, 36, 127}}));
  EXPECT_EQ(Reports(), std::vector<std::string>{"sequenceEnd=1"});

  // The kind 2 item's note-off comes from the timed notes after its Param.
  NotesClockTo(499);
  EXPECT_EQ(outputs_[0]->MessageCount(), 7u);
  NotesClockTo(500);
  EXPECT_EQ(outputs_[0]->Sent().back(), (Bytes{0x89, 36, 127}));
}

TEST_F(SequencePlayerTest, EventMarkersReportTheLow16BitsOfTheirNumberBeforeTheEnd) {
  auto& player = Start(Group(6, 100, 0, 0, 0, 70000) + Group(6, 200, 0, 0, 0, 5) +
                       Group(6, 200, 0, 0, 0, 0xFFFF));
  Run(player, 10000);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"seqEvent=4464", "seqEvent=5", "seqEvent=65535",
                                                 "sequenceEnd=1"}));
}

// A loop marker at 4000 ms back to 1000 ms, between notes at 500, 1500 and 4500 ms. Play starts at
// clock 1000, so an item at Time t fires just after clock 1000 + t until the first jump.
struct LoopCase {
  unsigned channel;
  std::vector<Fired> expected;
};

class LoopMarkerTest : public SequencePlayerTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopMarkerTest, PlaysTheStretchAsOftenAsTheMarkerSays) {
  auto& player = Start(NoteOn(500, 60) + NoteOn(1500, 62) +
                       Group(5, 4000, GetParam().channel, 0, 0, 1000) + NoteOn(4500, 64));
  EXPECT_EQ(Run(player, 12000), GetParam().expected);
  if (GetParam().channel == 0) {
    EXPECT_FALSE(player.Ended());
    player.Stop();
    EXPECT_TRUE(clock_.WaitIdle([&] { return player.Ended(); }));
    EXPECT_TRUE(testing::WaitFor([&] { return player.Ended(); }));
  }
  EXPECT_EQ(Reports(), std::vector<std::string>{"sequenceEnd=1"});
}

INSTANTIATE_TEST_SUITE_P(
    Counts, LoopMarkerTest,
    ::testing::Values(
        // Once in all: no jump.
        LoopCase{1, {On(After(1500), 60), On(After(2500), 62), On(After(5500), 64)}},
        // Twice: the marker fires just after clock 5000 and the next pass starts where the
        // stretch should have ended, at clock 5000 for elapsed 1000, so the note at 1500 comes
        // again 3000 ms after its first time, and so does the marker, which then lets playback
        // pass.
        LoopCase{
            2,
            {On(After(1500), 60), On(After(2500), 62), On(After(5500), 62), On(After(8500), 64)}},
        // Without end: each round is 3000 ms long, until a stop.
        LoopCase{0,
                 {On(After(1500), 60), On(After(2500), 62), On(After(5500), 62),
                  On(After(8500), 62), On(After(11500), 62)}}));

// The note-ons among what was sent.
std::vector<uint64_t> NoteOnTimes(const std::vector<Fired>& fired) {
  std::vector<uint64_t> times;
  for (const Fired& message : fired)
    if (message.data[0] == 0x90) times.push_back(message.at);
  return times;
}

// A jump back used to take the time the marker waits for on top of every round: a 10 ms loop
// repeated every 11 ms.
TEST_F(SequencePlayerTest, ALoopKeepsItsPeriodOverHundredsOfPasses) {
  constexpr uint32_t kPasses = 300;
  auto& player = Start(NoteOn(0, 60) + Group(1, 5, 0, 60, 0) + Group(5, 10, 0, 0, 0, 0));
  std::vector<uint64_t> expected;
  for (uint32_t pass = 0; pass < kPasses; ++pass) expected.push_back(After(1000 + 10 * pass));
  EXPECT_EQ(NoteOnTimes(Run(player, 1000 + 10 * kPasses - 1)), expected);

  // A wake 4 ms late makes that pass late, and the next one is back in step.
  ASSERT_EQ(clock_.NextSleeperDeadline(), After(1000 + 10 * kPasses));
  clock_.Set(Ms(1000 + 10 * kPasses + 4));
  EXPECT_EQ(NoteOnTimes(Run(player, 1000 + 10 * kPasses + 25)),
            (std::vector<uint64_t>{Ms(4004), After(4010), After(4020)}));

  // A stall longer than a round: the missed rounds are not played in a burst; the loop starts
  // afresh from the clock.
  clock_.Set(Ms(4100));
  EXPECT_EQ(NoteOnTimes(Run(player, 4125)),
            (std::vector<uint64_t>{After(4100), After(4110), After(4120)}));
  player.Stop();
}

// The player keeps its place among the items that are in time order from the start; those from the
// first one out of order on are looked at in every pass, and a jump back unmarks both kinds.
TEST_F(SequencePlayerTest, ALoopAmongItemsOutOfOrderPlaysAsTheFiringRuleSays) {
  auto& player = Start(NoteOn(0, 60) + NoteOn(20, 62) + Group(5, 30, 2, 0, 0, 10) + NoteOn(5, 64) +
                       NoteOn(40, 65));
  EXPECT_EQ(Run(player, 10000),
            (std::vector<Fired>{On(After(1000), 60), On(After(1005), 64), On(After(1020), 62),
                                On(After(1040), 62), On(After(1060), 65)}));
  EXPECT_TRUE(player.Ended());
}

TEST_F(SequencePlayerTest, StopEndsPlayAndStillReportsTheEnd) {
  auto& player = Start(NoteOn(100, 60) + NoteOn(5000, 62));
  EXPECT_EQ(Run(player, 2000), std::vector<Fired>{On(After(1100), 60)});
  player.Stop();
  EXPECT_TRUE(testing::WaitFor([&] { return player.Ended(); }));
  clock_.Set(Ms(7000));
  EXPECT_EQ(outputs_[0]->MessageCount(), 1u);
  EXPECT_EQ(Reports(), std::vector<std::string>{"sequenceEnd=1"});
}

TEST_F(SequencePlayerTest, AStopBeforeTheFirstPassAndAnEmptySequenceEndAtOnce) {
  port_->NoteOn(0, 50, 90);  // sounding before play starts: released by the player's start
  auto& stopped = Start(MidiSequence::CreateFromText(NoteOn(0, 60)), "stopped ", true);
  EXPECT_TRUE(testing::WaitFor([&] { return stopped.Ended(); }));
  auto& empty = Start(MidiSequence::CreateFromText(""), "empty ");
  EXPECT_TRUE(testing::WaitFor([&] { return empty.Ended(); }));
  clock_.Set(Ms(5000));
  EXPECT_EQ(outputs_[0]->Sent(), (std::vector<Bytes>{{0x90, 50, 90}, {0x80, 50, 0}}));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"stopped sequenceEnd=1", "empty sequenceEnd=1"}));
}

TEST_F(SequencePlayerTest, ANewPlayerReplacesARunningOne) {
  // The first plays a loop without end; the host stops it and starts the second at once.
  auto& first =
      Start(MidiSequence::CreateFromText(NoteOn(0, 60) + Group(5, 100, 0, 0, 0, 0)), "first ");
  EXPECT_EQ(Run(first, 1050), std::vector<Fired>{On(After(1000), 60)});
  first.Stop();
  port_->AllNotesOff();
  auto& second = Start(MidiSequence::CreateFromText(NoteOn(10, 72)), "second ");
  EXPECT_TRUE(testing::WaitFor([&] { return first.Ended(); }));
  players_.front().reset();  // what replacing the host's player does: joins the old thread
  // The second starts where the clock stands, just after 1000 ms.
  EXPECT_EQ(Run(second, 10000),
            (std::vector<Fired>{{After(1000), {0x80, 60, 0}}, On(After(1000) + After(10), 72)}));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"first sequenceEnd=1", "second sequenceEnd=1"}));
}

TEST_F(SequencePlayerTest, ItemsAppendedDuringPlayFireWhenTheirTimeHasPassed) {
  auto sequence = MidiSequence::CreateFromText(NoteOn(5000, 60));
  auto& player = Start(sequence);
  EXPECT_TRUE(Run(player, 1500).empty());
  clock_.Set(Ms(1500));
  ASSERT_TRUE(clock_.WaitIdle());
  // Recording appends to the sequence being played: the sleeping player wakes for it rather than
  // for its next item.
  sequence->AddItem(0, 2000, 0, 62, 100);
  sequence->AddItem(0, 100, 0, 64, 100);  // already passed: fires at once
  // The same time again: Run then waits until the player has looked at the clock after the
  // appends.
  clock_.Set(Ms(1500));
  EXPECT_EQ(Run(player, 10000),
            (std::vector<Fired>{On(Ms(1500), 64), On(After(3000), 62), On(After(6000), 60)}));
}

TEST_F(SequencePlayerTest, AnAppendWakesASleepingPlayer) {
  auto sequence = MidiSequence::CreateFromText(NoteOn(600000, 60));
  MidiSequencePlayer player(sequence, *port_, *notes_);
  player.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sequence->AddItem(0, 0, 0, 62, 100);
  // Well before the sleep for the item at ten minutes would end.
  EXPECT_TRUE(testing::WaitFor([&] { return outputs_[0]->MessageCount() == 1; }));
  player.Stop();
}

// The system clock, counting how often it is read.
class CountingClock : public platform::TimerService {
 public:
  uint64_t NowUs() override {
    ++reads;
    return platform::SystemTimers().NowUs();
  }
  uint32_t StartTimer(uint64_t deadline_us, Callback callback) override {
    return platform::SystemTimers().StartTimer(deadline_us, std::move(callback));
  }
  void WakeBy(uint32_t timer_id, uint64_t deadline_us) override {
    platform::SystemTimers().WakeBy(timer_id, deadline_us);
  }
  void StopTimer(uint32_t timer_id) override { platform::SystemTimers().StopTimer(timer_id); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 uint64_t deadline_us) override {
    platform::SystemTimers().WaitUntil(lock, wake, deadline_us);
  }
  std::atomic<long> reads{0};
};

TEST_F(SequencePlayerTest, AWaitingPlayerSleepsInsteadOfPollingTheClock) {
  CountingClock clock;
  MidiSequencePlayer player(MidiSequence::CreateFromText(NoteOn(60000, 60)), *port_, *notes_,
                            clock);
  player.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // One reading at the start, one per pass; a player that polls reads it without pause.
  EXPECT_LT(clock.reads.load(), 10);
  player.Stop();
}

TEST_F(SequencePlayerTest, ItemsFireOnTimeOnTheSystemClock) {
  std::atomic<bool> ended{false};
  MidiSequencePlayer player(
      MidiSequence::CreateFromText(NoteOn(20, 60) + NoteOn(40, 62) + NoteOn(60, 64)), *port_,
      *notes_);
  player.on_end = [&] { ended = true; };
  const auto start = std::chrono::steady_clock::now();
  player.Start();
  ASSERT_TRUE(testing::WaitFor([&] { return ended.load(); }));
  const auto messages = outputs_[0]->Messages();
  ASSERT_EQ(messages.size(), 3u);
  // Not before its time; the upper bound only catches an item that waited for something other
  // than its time.
  for (size_t i = 0; i < 3; ++i) {
    const auto offset = messages[i].time - start;
    EXPECT_GE(offset, std::chrono::milliseconds(20 * (i + 1)));
    EXPECT_LT(offset, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace tremolynx
