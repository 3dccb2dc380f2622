#include "playback/midi_position.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "support/midi_file_builder.h"

namespace tremolynx {
namespace {

using testing::MidiFileBuilder;

// Counts the moves that reached AfterMove.
class CountingPosition : public MidiPosition {
 public:
  int moves = 0;

 private:
  void AfterMove() override { ++moves; }
};

using TempoMap = std::vector<std::pair<int32_t, uint32_t>>;  // tick, microseconds per quarter

// A tempo change every `every` ticks from tick 0, cycling through `tempi`.
TempoMap EveryTicks(int32_t every, int count, std::vector<uint32_t> tempi) {
  TempoMap map;
  for (int i = 0; i < count; ++i) map.push_back({i * every, tempi[i % tempi.size()]});
  return map;
}

TEST(MidiPosition, ConvertsTicksAndTimeThroughTheTempoMap) {
  MidiFileBuilder with_tempo(96);
  with_tempo.Tempo(0, 500000);
  MidiFileBuilder without_tempo(96);
  MidiFileBuilder odd_tempo(96);
  odd_tempo.Tempo(0, 500999);

  MidiPosition position;
  position.SetFile(&with_tempo.Data());
  position.SetTime(1000);
  EXPECT_EQ(position.Tick(), 192);
  position.MoveToTick(96);
  EXPECT_EQ(position.Time(), 500);

  position.SetFile(&without_tempo.Data());
  position.SetTime(1000);
  EXPECT_EQ(position.Tick(), 192);  // the standard's 500 000 us per quarter by default
  EXPECT_EQ(position.Tempo(), 500);
  EXPECT_EQ(position.TempoUsPerQuarter(), 500000);

  position.SetFile(&odd_tempo.Data());
  position.MoveToTick(96);
  EXPECT_EQ(position.Tempo(), 500);  // reported in whole milliseconds ...
  EXPECT_EQ(position.TempoUsPerQuarter(), 500999);
  EXPECT_EQ(position.Time(), 501);  // ... but converted exactly: 500.999 ms, reached at 501
}

// Plays the position forward a millisecond at a time, as the player does, and checks that it
// reaches the last tick exactly when the exact rational time of that tick has passed; seeking to
// the tick reports the same millisecond. Expected times were worked out with exact fractions.
TEST(MidiPosition, ReachesTheLastTickAtTheExactTimeThroughAnyNumberOfTempoChanges) {
  struct Case {
    const char* name;
    int32_t ppqn;
    TempoMap tempi;
    int32_t last_tick;
    int32_t reached_ms;
  };
  const Case cases[] = {
      {"no tempo event: 120 beats per minute", 960, {}, 960, 500},
      // 50 x 476.190 ms + 50 x 652.173 ms = 56 418.15 ms; cut to whole ms it was 56 400.
      {"100 quarters, tempi not whole milliseconds", 480, EveryTicks(480, 100, {476190, 652173}),
       48000, 56419},
      // 10 570.98984375 ms; cut to whole ms it was 10 350.
      {"300 changes 7 ticks apart", 96, EveryTicks(7, 300, {476190, 333333, 1000001, 123457}), 2100,
       10571},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MidiFileBuilder file(c.ppqn);
    for (const auto& [tick, us] : c.tempi) file.Tempo(tick, us);
    file.Event(0, c.last_tick, 0xB0, 123, 0);

    MidiPosition seek;
    seek.SetFile(&file.Data());
    seek.MoveToTick(c.last_tick);
    EXPECT_EQ(seek.Time(), c.reached_ms);

    MidiPosition play;
    play.SetFile(&file.Data());
    int32_t ms = 0;
    while (play.Tick() < c.last_tick && ms <= c.reached_ms + 1000) play.MoveToTime(++ms);
    EXPECT_EQ(ms, c.reached_ms);
    EXPECT_EQ(play.Tick(), c.last_tick);
  }
}

// The player sleeps until TimeUsOfTick says the next event's tick is reached: worked out ahead
// from where the position stands, through the tempo changes still to come, it must be the very
// microsecond at which a move by time gets there, not one before or after.
TEST(MidiPosition, TheTimeOfATickAheadIsWhereAMoveByTimeReachesIt) {
  MidiFileBuilder file(96);
  for (const auto& [tick, us] : EveryTicks(7, 60, {476190, 333333, 1000001, 123457}))
    file.Tempo(tick, us);
  file.Event(0, 450, 0xB0, 123, 0);
  MidiPosition position;
  position.SetFile(&file.Data());
  for (int32_t from : {0, 3, 100}) {
    position.MoveToTick(from);
    for (int32_t tick = from + 1; tick <= 440; tick += 13) {
      SCOPED_TRACE(::testing::Message() << "from " << from << " to " << tick);
      const int64_t at = position.TimeUsOfTick(tick);
      MidiPosition probe;
      probe.SetFile(&file.Data());
      probe.MoveToTick(from);
      probe.SetTimeUs(at - 1);
      EXPECT_LT(probe.Tick(), tick);
      probe.SetTimeUs(at);
      EXPECT_EQ(probe.Tick(), tick);
    }
    EXPECT_EQ(position.Tick(), from);  // looking ahead moved nothing
  }
}

// Time of a tick is the first millisecond at which the tick is reached, and the tick of a time is
// the last tick reached by then, so a tick converted to time and back is the same tick whenever a
// tick lasts a millisecond or more; when ticks are shorter it is the last tick of that millisecond.
TEST(MidiPosition, TickToTimeAndBackGivesTheTickAgain) {
  struct Case {
    const char* name;
    int32_t ppqn;
    TempoMap tempi;
    int32_t ticks;
  };
  const Case cases[] = {
      {"PPQN 96 without a tempo event (5.2 ms a tick)", 96, {}, 2000},
      {"PPQN 384, tempi not whole milliseconds (1.2 to 1.7 ms a tick)", 384,
       EveryTicks(384, 8, {476190, 652173}), 4000},
      {"PPQN 96, a change every 7 ticks", 96, EveryTicks(7, 300, {476190, 333333, 1000001}), 2200},
      {"PPQN 1 at the slowest tempo", 1, {{0, 0xFFFFFF}}, 1000},
      {"PPQN 960 without a tempo event (0.52 ms a tick)", 960, {}, 3000},
      {"PPQN 65535 at 1 us per quarter", 0xFFFF, {{0, 1}}, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MidiFileBuilder file(c.ppqn);
    uint32_t shortest = c.tempi.empty() ? 500000 : 0xFFFFFF;
    for (const auto& [tick, us] : c.tempi) {
      file.Tempo(tick, us);
      shortest = std::min(shortest, us);
    }
    const bool ticks_last_a_millisecond = shortest >= 1000u * c.ppqn;
    MidiPosition by_tick, by_time, check;
    by_tick.SetFile(&file.Data());
    by_time.SetFile(&file.Data());
    check.SetFile(&file.Data());
    for (int32_t tick = 0; tick <= c.ticks; ++tick) {
      by_tick.MoveToTick(tick);
      by_time.MoveToTime(by_tick.Time());
      if (ticks_last_a_millisecond) {
        ASSERT_EQ(by_time.Tick(), tick) << "at " << by_tick.Time() << " ms";
      } else {
        ASSERT_GE(by_time.Tick(), tick) << "at " << by_tick.Time() << " ms";
        check.MoveToTick(by_time.Tick());
        ASSERT_EQ(check.Time(), by_tick.Time()) << "tick " << tick;
      }
    }
  }
}

TEST(MidiPosition, ComputesBarsAndBeatsThroughSignatureChanges) {
  struct Case {
    const char* name;
    int signature_tick;
    uint8_t numerator, denominator;
    int32_t target;
    int32_t bar, beat, beat_tick, ticks_per_beat, ticks_per_bar;
  };
  const Case cases[] = {
      {"6/8 from the start", 0, 6, 3, 300, 1, 0, 12, 48, 288},
      {"3/4 after a partial bar of 4/4", 500, 3, 2, 500, 2, 0, 0, 96, 288},
      {"3/4 after a partial bar, later", 500, 3, 2, 500 + 288 + 96 + 5, 3, 1, 5, 96, 288},
      {"2/1 whole-note beats", 0, 2, 0, 400, 0, 1, 16, 384, 768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MidiFileBuilder file(96);
    file.Signature(c.signature_tick, c.numerator, c.denominator);
    MidiPosition position;
    position.SetFile(&file.Data());
    position.MoveToTick(c.target);
    EXPECT_EQ(position.Bar(), c.bar);
    EXPECT_EQ(position.Beat(), c.beat);
    EXPECT_EQ(position.BeatTick(), c.beat_tick);
    EXPECT_EQ(position.TicksPerBeat(), c.ticks_per_beat);
    EXPECT_EQ(position.TicksPerBar(), c.ticks_per_bar);

    MidiPosition musical;
    musical.SetFile(&file.Data());
    musical.MoveToBarBeatTick(c.bar, c.beat, c.beat_tick);
    EXPECT_EQ(musical.Tick(), c.target);
  }
}

TEST(MidiPosition, TakesAMapEventAtTheTargetTickBeforeComputingTime) {
  MidiFileBuilder file(96);
  file.Tempo(96, 1000000);
  MidiPosition position;
  position.SetFile(&file.Data());
  position.MoveToTick(96);
  EXPECT_EQ(position.Tempo(), 1000);
  EXPECT_EQ(position.TempoTick(), 96);
  EXPECT_EQ(position.TempoTime(), 500);
  EXPECT_EQ(position.Time(), 500);
  position.MoveToTick(192);
  EXPECT_EQ(position.Time(), 1500);
  position.SetTime(1100);  // back: the map starts again and still converts piecewise
  EXPECT_EQ(position.Tick(), 153);
  EXPECT_EQ(position.TempoCursor(), 4);  // port, name, end... and the tempo taken
}

TEST(MidiPosition, TargetsBeforeTheStartKeepTheResetState) {
  MidiFileBuilder file(96);
  CountingPosition position;
  position.SetFile(&file.Data());
  position.MoveToTick(200);
  position.moves = 0;
  position.MoveToTick(-5);
  EXPECT_EQ(position.Tick(), 0);
  EXPECT_EQ(position.Time(), 0);
  EXPECT_EQ(position.moves, 1);
  position.MoveToBarBeatTick(0, 0, -1);
  EXPECT_EQ(position.moves, 1);  // early return, no AfterMove
}

TEST(MidiPosition, ConversionsKeepWideIntermediates) {
  MidiFileBuilder file(960);
  MidiPosition position;
  position.SetFile(&file.Data());
  position.SetTime(1000000000);  // 1e9 * 1000 * 960 does not fit in 32 bits, the result does
  EXPECT_EQ(position.Tick(), 1920000000);
  position.MoveToTick(1920000000);
  EXPECT_EQ(position.Time(), 1000000000);
}

// Ticks up to INT32_MAX, tempi from 1 us to 0xFFFFFF us and PPQN from 1 to 0xFFFF: nothing
// overflows (the sanitizer build checks that), and what does not fit 32 bits saturates.
TEST(MidiPosition, ExtremeTicksTempiAndDivisionsSaturate) {
  constexpr int32_t kMax = INT32_MAX;
  {
    SCOPED_TRACE("PPQN 1, slowest tempo, then the fastest at the last tick");
    MidiFileBuilder file(1);
    file.Tempo(0, 0xFFFFFF).Tempo(kMax, 1);
    MidiPosition position;
    position.SetFile(&file.Data());
    position.MoveToTick(kMax);
    EXPECT_EQ(position.TempoTick(), kMax);
    EXPECT_EQ(position.TempoUsPerQuarter(), 1);
    EXPECT_EQ(position.TempoTime(), kMax);
    EXPECT_EQ(position.Time(), kMax);
    EXPECT_EQ(position.Bar(), kMax / 4);
    position.SetTime(kMax);  // the same, saturated time lies before the last tempo change
    EXPECT_EQ(position.Tick(), 128000);
  }
  {
    SCOPED_TRACE("PPQN 0xFFFF at 1 us per quarter");
    MidiFileBuilder file(0xFFFF);
    file.Tempo(0, 1).Signature(0, 255, 0);
    MidiPosition position;
    position.SetFile(&file.Data());
    position.MoveToTick(kMax);
    EXPECT_EQ(position.Time(), 33);  // 32.77 ms
    position.MoveToTime(kMax);
    EXPECT_EQ(position.Tick(), kMax);
    EXPECT_EQ(position.TicksPerBar(), 0xFFFF * 4 * 255);
    EXPECT_EQ(position.Bar(), kMax / (0xFFFF * 4 * 255));
    position.MoveToBarBeatTick(kMax, kMax, kMax);
    EXPECT_EQ(position.Tick(), kMax);
    position.MoveToBarBeatTick(INT32_MIN, 0, 0);  // back to the start, then nothing before it
    EXPECT_EQ(position.Tick(), 0);
  }
}

TEST(MidiPosition, MapChangesThatWouldDivideByZeroAreIgnored) {
  MidiFileBuilder file(96);
  file.Tempo(10, 0)            // no time per quarter at all
      .Signature(20, 0, 2)     // numerator 0
      .Signature(30, 3, 40)    // a beat shifted down to nothing
      .Meta(40, 0x51, {0x07})  // a tempo too short to read
      .Meta(50, 0x58, {3})     // a signature too short to read
      .Tempo(1000, 999);       // under a millisecond per quarter is a tempo like any other
  MidiPosition position;
  position.SetFile(&file.Data());
  position.MoveToTick(1000);
  EXPECT_EQ(position.TempoUsPerQuarter(), 999);
  EXPECT_EQ(position.Tempo(), 0);
  EXPECT_EQ(position.Numerator(), 4);
  EXPECT_EQ(position.Denominator(), 2);
  EXPECT_EQ(position.Time(), 5209);  // 1000 * 500 / 96 = 5208.33 ms
  position.MoveToTime(5210);
  EXPECT_EQ(position.Tick(), 1000 + 160);  // 1.67 ms at 999 us per 96 ticks
  position.MoveToBarBeatTick(3, 1, 2);
  EXPECT_EQ(position.Tick(), 3 * 384 + 96 + 2);

  MidiFileBuilder no_division(0);
  position.SetFile(&no_division.Data());
  position.SetTime(100);
  EXPECT_EQ(position.PPQN(), 1);  // a division of 0 counts as 1
}

}  // namespace
}  // namespace tremolynx
