#include "playback/midi_position.h"

#include <gtest/gtest.h>

#include "support/midi_file_builder.h"

namespace tremolynx {
namespace {

using testing::MidiFileBuilder;

// Counts PositionChanged calls.
class CountingPosition : public TMidiPosition {
 public:
  int Changes = 0;
  void PositionChanged() override { ++Changes; }
};

TEST(MidiPosition, ConvertsTicksAndTimeThroughTheTempoMap) {
  MidiFileBuilder withTempo(96);
  withTempo.Tempo(0, 500000);
  MidiFileBuilder withoutTempo(96);
  MidiFileBuilder oddTempo(96);
  oddTempo.Tempo(0, 500999);

  TMidiPosition position;
  position.SetMidiData(&withTempo.Data());
  position.SetTime(1000);
  EXPECT_EQ(position.Tick(), 192);
  position.MoveToTick(96);
  EXPECT_EQ(position.Time(), 500);

  position.SetMidiData(&withoutTempo.Data());
  position.SetTime(1000);
  EXPECT_EQ(position.Tick(), 160);  // 600 ms per quarter by default

  position.SetMidiData(&oddTempo.Data());
  position.MoveToTick(96);
  EXPECT_EQ(position.Tempo(), 500);  // the fraction of a millisecond is lost
  EXPECT_EQ(position.Time(), 500);
}

TEST(MidiPosition, ComputesBarsAndBeatsThroughSignatureChanges) {
  struct Case {
    const char* Name;
    int SignatureTick;
    uint8_t Numerator, Denominator;
    int32_t Target;
    int32_t Bar, Beat, BeatTick, TicksPerBeat, TicksPerBar;
  };
  const Case cases[] = {
      {"6/8 from the start", 0, 6, 3, 300, 1, 0, 12, 48, 288},
      {"3/4 after a partial bar of 4/4", 500, 3, 2, 500, 2, 0, 0, 96, 288},
      {"3/4 after a partial bar, later", 500, 3, 2, 500 + 288 + 96 + 5, 3, 1, 5, 96, 288},
      {"2/1 whole-note beats", 0, 2, 0, 400, 0, 1, 16, 384, 768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MidiFileBuilder file(96);
    file.Signature(c.SignatureTick, c.Numerator, c.Denominator);
    TMidiPosition position;
    position.SetMidiData(&file.Data());
    position.MoveToTick(c.Target);
    EXPECT_EQ(position.Bar(), c.Bar);
    EXPECT_EQ(position.Beat(), c.Beat);
    EXPECT_EQ(position.BeatTick(), c.BeatTick);
    EXPECT_EQ(position.TicksPerBeat(), c.TicksPerBeat);
    EXPECT_EQ(position.TicksPerBar(), c.TicksPerBar);

    TMidiPosition musical;
    musical.SetMidiData(&file.Data());
    musical.MoveToBarBeatTick(c.Bar, c.Beat, c.BeatTick);
    EXPECT_EQ(musical.Tick(), c.Target);
  }
}

TEST(MidiPosition, TakesAMapEventAtTheTargetTickBeforeComputingTime) {
  MidiFileBuilder file(96);
  file.Tempo(96, 1000000);
  TMidiPosition position;
  position.SetMidiData(&file.Data());
  position.MoveToTick(96);
  EXPECT_EQ(position.Tempo(), 1000);
  EXPECT_EQ(position.TempoTick(), 96);
  EXPECT_EQ(position.Time(), 600);
  position.MoveToTick(192);
  EXPECT_EQ(position.Time(), 1600);
  position.SetTime(1100);  // back: the map starts again and still converts piecewise
  EXPECT_EQ(position.Tick(), 144);
  EXPECT_EQ(position.TempoCursor(), 4);  // port, name, end... and the tempo taken
}

TEST(MidiPosition, TargetsBeforeTheStartKeepTheResetState) {
  MidiFileBuilder file(96);
  CountingPosition position;
  position.SetMidiData(&file.Data());
  position.MoveToTick(200);
  position.Changes = 0;
  position.MoveToTick(-5);
  EXPECT_EQ(position.Tick(), 0);
  EXPECT_EQ(position.Time(), 0);
  EXPECT_EQ(position.Changes, 1);
  position.MoveToBarBeatTick(0, 0, -1);
  EXPECT_EQ(position.Changes, 1);  // early return, no PositionChanged
}

TEST(MidiPosition, ConversionsKeepWideIntermediates) {
  MidiFileBuilder file(960);
  TMidiPosition position;
  position.SetMidiData(&file.Data());
  position.SetTime(1000000000);  // 1e9 * 960 does not fit in 32 bits, the result does
  EXPECT_EQ(position.Tick(), 1600000000);
  position.MoveToTick(1600000000);
  EXPECT_EQ(position.Time(), 1000000000);
}

TEST(MidiPosition, MapChangesThatWouldDivideByZeroAreIgnored) {
  MidiFileBuilder file(96);
  file.Tempo(10, 999)          // under 1 ms per quarter
      .Signature(20, 0, 2)     // numerator 0
      .Signature(30, 3, 40)    // a beat shifted down to nothing
      .Meta(40, 0x51, {0x07})  // a tempo too short to read
      .Meta(50, 0x58, {3});    // a signature too short to read
  TMidiPosition position;
  position.SetMidiData(&file.Data());
  position.MoveToTick(1000);
  EXPECT_EQ(position.Tempo(), 600);
  EXPECT_EQ(position.Numerator(), 4);
  EXPECT_EQ(position.Denominator(), 2);
  EXPECT_EQ(position.Time(), 1000 * 600 / 96);
  position.MoveToBarBeatTick(3, 1, 2);
  EXPECT_EQ(position.Tick(), 3 * 384 + 96 + 2);

  MidiFileBuilder noDivision(0);
  position.SetMidiData(&noDivision.Data());
  position.SetTime(100);
  EXPECT_EQ(position.PPQN(), 1);  // a division of 0 counts as 1
}

TEST(MidiPosition, AssignCopiesTheWholePosition) {
  MidiFileBuilder file(96);
  file.Tempo(0, 400000).Signature(0, 3, 2);
  TMidiPosition source;
  source.SetMidiData(&file.Data());
  source.MoveToTick(500);
  TMidiPosition copy;
  copy.Assign(source);
  EXPECT_EQ(copy.MidiData(), &file.Data());
  EXPECT_EQ(copy.Tick(), 500);
  EXPECT_EQ(copy.Time(), source.Time());
  EXPECT_EQ(copy.Bar(), source.Bar());
  EXPECT_EQ(copy.TempoCursor(), source.TempoCursor());
  copy.MoveToTick(600);  // goes on from the copied map
  EXPECT_EQ(copy.Time(), 600 * 400 / 96);
}

}  // namespace
}  // namespace tremolynx
