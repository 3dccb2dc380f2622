#pragma once

#include <cstdint>

namespace tremolynx {

class TMidiData;
struct TTrackEvent;

// A position in a MIDI file, kept as ticks, as milliseconds of musical time and as bar, beat and
// tick within the beat, with the tempo and time signature in force there. Tempo and time
// signature changes come from the file's first track and are taken into the map lazily, as the
// position passes them; moving backward starts the map again from the beginning. A file without
// a tempo event plays at the standard's 500 000 us per quarter note (120 beats per minute).
//
// Time follows the exact tempo in microseconds per quarter note. Each tempo segment is anchored
// at its exact start (kept in microseconds x PPQN, an integer), so a position reached through any
// number of tempo changes is as exact as one reached through none: nothing is rounded until a
// tick or a millisecond is reported. Time to tick truncates (the last tick reached by that
// millisecond); tick to time rounds up (the first millisecond at which the tick is reached), so
// converting a tick to time and back gives the tick again whenever a tick lasts at least 1 ms.
// Intermediates are wide enough for any int32 tick, PPQN and 24-bit tempo; a result beyond
// 32 bits saturates. A map change that would make a divisor 0 (a tempo of 0 us, a numerator of 0,
// a denominator that shifts the beat to 0 ticks) is ignored, and a PPQN of 0 counts as 1.
//
// Threads: not locked; see TMidiIterator and TMidiPlayer for who moves it when.
class TMidiPosition {
 public:
  static constexpr int32_t kDefaultPPQN = 180;
  static constexpr int32_t kDefaultTempoUsPerQuarter = 500000;  // 120 beats per minute
  static constexpr int32_t kDefaultTempo = kDefaultTempoUsPerQuarter / 1000;

  TMidiPosition();
  virtual ~TMidiPosition() = default;

  // Copies every field from MidiData to TempoCursor.
  void Assign(const TMidiPosition& source);

  TMidiData* MidiData() const { return FMidiData; }
  // A different file: keeps the tick, resets the map and moves back to that tick.
  void SetMidiData(TMidiData* value);

  void MoveToTick(int32_t tick);
  // Sets the position by time without PositionChanged.
  void SetTime(int32_t ms);
  void MoveToTime(int32_t ms);
  void MoveToBarBeatTick(int32_t bar, int32_t beat, int32_t tick);

  virtual void PositionChanged() {}
  virtual void Reset();

  int32_t Tick() const { return FTick; }
  int32_t Time() const { return FTime; }
  int32_t PPQN() const { return FPPQN; }
  // Whole milliseconds per quarter note, truncated; the conversions use TempoUsPerQuarter.
  int32_t Tempo() const { return FTempoUsPerQuarter / 1000; }
  int32_t TempoUsPerQuarter() const { return FTempoUsPerQuarter; }
  int32_t TempoTick() const { return FTempoTick; }
  // The millisecond at which TempoTick is reached (rounded up, as Time is).
  int32_t TempoTime() const;
  int32_t Denominator() const { return FDenominator; }
  int32_t Numerator() const { return FNumerator; }
  int32_t SignatureTick() const { return FSignatureTick; }
  int32_t SignatureBar() const { return FSignatureBar; }
  int32_t TicksPerBar() const { return FTicksPerBar; }
  int32_t TicksPerBeat() const { return FTicksPerBeat; }
  int32_t Bar() const { return FBar; }
  int32_t Beat() const { return FBeat; }
  int32_t BeatTick() const { return FBeatTick; }
  int32_t TempoCursor() const { return FTempoCursor; }

 private:
  enum class MapChange { None, Tempo, Signature, Other };

  // The first track's next event when its tick is at most `target`: taken into the map (or
  // passed over) and reported; None when there is no such event.
  MapChange TakeNextMapEvent(int64_t target);
  void TakeTempo(int32_t tick, const TTrackEvent& event);
  void TakeSignature(int32_t tick, const TTrackEvent& event);
  void ComputeBeatLengths();
  void SetBarBeat(int64_t offset);
  // Exact time of `tick` in the current tempo segment, in microseconds x PPQN.
  int64_t ScaledTimeAt(int64_t tick) const;
  int32_t TimeAtTick() const;
  int64_t TicksAfterTempo(int64_t ms) const;

  TMidiData* FMidiData = nullptr;
  int32_t FTick = 0;
  int32_t FTime = 0;
  int32_t FPPQN = kDefaultPPQN;
  int32_t FTempoUsPerQuarter = kDefaultTempoUsPerQuarter;
  int32_t FTempoTick = 0;
  // Time at FTempoTick in microseconds x PPQN: exact, whatever the tempi before it were. The
  // first track is sorted by tick, so its segments span fewer than 2^32 ticks in all, each at
  // under 2^24 us per quarter: the sum fits 64 bits.
  int64_t FTempoTimeScaled = 0;
  int32_t FDenominator = 2;
  int32_t FNumerator = 4;
  int32_t FSignatureTick = 0;
  int32_t FSignatureBar = 0;
  int32_t FTicksPerBar = 0;
  int32_t FTicksPerBeat = 0;
  int32_t FBar = 0;
  int32_t FBeat = 0;
  int32_t FBeatTick = 0;
  int32_t FTempoCursor = 0;
};

}  // namespace tremolynx
