#pragma once

#include <cstdint>

namespace tremolynx {

class TMidiData;
struct TTrackEvent;

// A position in a MIDI file, kept as ticks, as milliseconds of musical time and as bar, beat and
// tick within the beat, with the tempo and time signature in force there. Tempo and time
// signature changes come from the file's first track and are taken into the map lazily, as the
// position passes them; moving backward starts the map again from the beginning.
//
// Arithmetic follows the file format's integer rules: truncating division, multiplication first,
// 64-bit intermediates (results equal the 32-bit ones wherever those fit). A map change that
// would make a divisor 0 (a tempo below 1000 us per quarter, a numerator of 0, a denominator that
// shifts the beat to 0 ticks) is ignored, and a PPQN of 0 counts as 1, so no file can make a
// conversion divide by zero.
//
// Threads: not locked; see TMidiIterator and TMidiPlayer for who moves it when.
class TMidiPosition {
 public:
  static constexpr int32_t kDefaultPPQN = 180;
  static constexpr int32_t kDefaultTempo = 600;  // ms per quarter note: 100 beats per minute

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
  int32_t Tempo() const { return FTempo; }
  int32_t TempoTick() const { return FTempoTick; }
  int32_t TempoTime() const { return FTempoTime; }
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
  int32_t TimeAtTick() const;
  int64_t TicksAfterTempo(int64_t ms) const;

  TMidiData* FMidiData = nullptr;
  int32_t FTick = 0;
  int32_t FTime = 0;
  int32_t FPPQN = kDefaultPPQN;
  int32_t FTempo = kDefaultTempo;
  int32_t FTempoTick = 0;
  int32_t FTempoTime = 0;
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
