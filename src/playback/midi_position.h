#pragma once

#include <cstdint>

#include "midi/midi_file.h"

namespace tremolynx {

struct TrackEvent;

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
// Threads: not locked; see MidiIterator and MidiPlayer for who moves it when.
class MidiPosition {
 public:
  static constexpr int32_t kDefaultPPQN = MidiFile::kDefaultDivision;
  static constexpr int32_t kDefaultTempoUsPerQuarter = 500000;  // 120 beats per minute
  static constexpr int32_t kDefaultTempo = kDefaultTempoUsPerQuarter / 1000;

  MidiPosition();
  virtual ~MidiPosition() = default;

  MidiFile* File() const { return file_; }
  // A different file: keeps the tick, resets the map and moves back to that tick.
  void SetFile(MidiFile* value);

  void MoveToTick(int32_t tick);
  // Sets the position by time without AfterMove.
  void SetTime(int32_t ms);
  void MoveToTime(int32_t ms);
  // The same in microseconds of musical time: the player's moves, exact to the microsecond.
  void SetTimeUs(int64_t us);
  void MoveToTimeUs(int64_t us);
  void MoveToBarBeatTick(int32_t bar, int32_t beat, int32_t tick);

  virtual void Reset();

  int32_t Tick() const { return tick_; }
  int32_t Time() const { return time_; }
  // Microseconds of musical time: what SetTimeUs set, or, after a move by tick or bar, the first
  // microsecond at which the tick is reached. Time is these in whole milliseconds (rounded up
  // after a move by tick, truncated after a move by time).
  int64_t TimeUs() const { return time_us_; }
  // The first microsecond of musical time at which a move by time reaches `tick`, through the tempo
  // changes between here and there; for a tick at or after the current one. Moves nothing.
  int64_t TimeUsOfTick(int32_t tick) const;
  int32_t PPQN() const { return ppqn_; }
  // Whole milliseconds per quarter note, truncated; the conversions use TempoUsPerQuarter.
  int32_t Tempo() const { return tempo_us_per_quarter_ / 1000; }
  int32_t TempoUsPerQuarter() const { return tempo_us_per_quarter_; }
  int32_t TempoTick() const { return tempo_tick_; }
  // The millisecond at which TempoTick is reached (rounded up, as Time is).
  int32_t TempoTime() const;
  int32_t Denominator() const { return denominator_; }
  int32_t Numerator() const { return numerator_; }
  int32_t SignatureTick() const { return signature_tick_; }
  int32_t SignatureBar() const { return signature_bar_; }
  int32_t TicksPerBar() const { return ticks_per_bar_; }
  int32_t TicksPerBeat() const { return ticks_per_beat_; }
  int32_t Bar() const { return bar_; }
  int32_t Beat() const { return beat_; }
  int32_t BeatTick() const { return beat_tick_; }
  int32_t TempoCursor() const { return tempo_cursor_; }

 protected:
  // Runs at the end of a move by MoveToTick, MoveToTime or MoveToBarBeatTick, not SetTime: a
  // subclass acts on the new position here (the iterator sends what the move passed).
  virtual void AfterMove() {}

 private:
  enum class MapChange { kNone, kTempo, kSignature, kOther };

  // The first track's next event when its tick is at most `target`: taken into the map (or
  // passed over) and reported; None when there is no such event.
  MapChange TakeNextMapEvent(int64_t target);
  void TakeTempo(int32_t tick, const TrackEvent& event);
  void TakeSignature(int32_t tick, const TrackEvent& event);
  void ComputeBeatLengths();
  void SetBarBeat(int64_t offset);
  // Exact time of `tick` in the current tempo segment, in microseconds x PPQN.
  int64_t ScaledTimeAt(int64_t tick) const;
  int32_t TimeAtTick() const;
  int64_t TimeUsAtTick() const;
  int64_t TicksAfterTempo(int64_t us) const;

  MidiFile* file_ = nullptr;
  int32_t tick_ = 0;
  int32_t time_ = 0;
  int64_t time_us_ = 0;
  int32_t ppqn_ = kDefaultPPQN;
  int32_t tempo_us_per_quarter_ = kDefaultTempoUsPerQuarter;
  int32_t tempo_tick_ = 0;
  // Time at tempo_tick_ in microseconds x PPQN: exact, whatever the tempi before it were. The
  // first track is sorted by tick, so its segments span fewer than 2^32 ticks in all, each at
  // under 2^24 us per quarter: the sum fits 64 bits.
  int64_t tempo_time_scaled_ = 0;
  int32_t denominator_ = 2;
  int32_t numerator_ = 4;
  int32_t signature_tick_ = 0;
  int32_t signature_bar_ = 0;
  int32_t ticks_per_bar_ = 0;
  int32_t ticks_per_beat_ = 0;
  int32_t bar_ = 0;
  int32_t beat_ = 0;
  int32_t beat_tick_ = 0;
  int32_t tempo_cursor_ = 0;
};

}  // namespace tremolynx
