#include "playback/midi_position.h"

#include <cstdint>
#include <tuple>

#include "midi/midi_file.h"
#include "midi/midi_track_stream.h"
#include "midi/track_event.h"

namespace tremolynx {

namespace {

constexpr uint8_t kMetaStatus = 0xFF;
constexpr uint8_t kTempoType = 0x51;
constexpr uint8_t kSignatureType = 0x58;

// 128 bits where a product of three 32-bit quantities can arise (milliseconds x 1000 x PPQN,
// bars x ticks per bar): every intermediate is exact, and only the result is narrowed.
using Wide = __int128;

int32_t Saturate32(Wide value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int64_t Saturate64(Wide value) {
  if (value > INT64_MAX) return INT64_MAX;
  if (value < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// A tick offset from a 32-bit anchor. Beyond 2^32 either way every anchor plus offset saturates
// to the same 32-bit tick, so the clamp changes no result and keeps later sums far inside 64 bits.
int64_t ClampTickOffset(Wide offset) {
  constexpr Wide kLimit = Wide{1} << 32;
  return static_cast<int64_t>(offset > kLimit ? kLimit : offset < -kLimit ? -kLimit : offset);
}

// Rounds toward plus infinity; `divisor` is positive.
Wide DivideRoundingUp(Wide dividend, Wide divisor) {
  return dividend > 0 ? (dividend + divisor - 1) / divisor : dividend / divisor;
}

// Beat length in ticks for a denominator given as a power of two (2 = quarter note); 0 when the
// shift leaves nothing.
int32_t BeatTicks(int32_t ppqn, int32_t denominator) {
  if (denominator == 2) return ppqn;
  if (denominator < 2) return Saturate32(Wide{ppqn} << (2 - denominator));
  const int32_t shift = denominator - 2;
  return shift >= 31 ? 0 : ppqn >> shift;
}

}  // namespace

MidiPosition::MidiPosition() {
  MidiPosition::Reset();
}

void MidiPosition::SetFile(MidiFile* value) {
  if (value == file_) return;
  file_ = value;
  const int32_t tick = tick_;
  Reset();
  MoveToTick(tick);
}

void MidiPosition::Reset() {
  tick_ = 0;
  time_ = 0;
  time_us_ = 0;
  ppqn_ = file_ != nullptr ? file_->PPQN() : kDefaultPPQN;
  if (ppqn_ <= 0) ppqn_ = 1;
  tempo_us_per_quarter_ = kDefaultTempoUsPerQuarter;
  tempo_tick_ = 0;
  tempo_time_scaled_ = 0;
  denominator_ = 2;
  numerator_ = 4;
  signature_tick_ = 0;
  signature_bar_ = 0;
  ComputeBeatLengths();
  bar_ = 0;
  beat_ = 0;
  beat_tick_ = 0;
  tempo_cursor_ = 0;
}

void MidiPosition::ComputeBeatLengths() {
  ticks_per_beat_ = BeatTicks(ppqn_, denominator_);
  ticks_per_bar_ = Saturate32(Wide{ticks_per_beat_} * numerator_);
}

MidiPosition::MapChange MidiPosition::TakeNextMapEvent(int64_t target) {
  if (file_ == nullptr) return MapChange::kNone;
  const MidiTrackStream* track = file_->Tracks(0);
  if (track == nullptr || tempo_cursor_ >= track->EventCount()) return MapChange::kNone;
  const TrackEvent& event = *track->EventAt(tempo_cursor_);
  if (event.tick > target) return MapChange::kNone;
  ++tempo_cursor_;
  if (event.event.status != kMetaStatus || event.data_length == 0) return MapChange::kOther;
  switch (event.event.data_block[0]) {
    case kTempoType:
      TakeTempo(event.tick, event);
      return MapChange::kTempo;
    case kSignatureType:
      TakeSignature(event.tick, event);
      return MapChange::kSignature;
    default:
      return MapChange::kOther;
  }
}

namespace {

// The tempo a map event sets, in microseconds per quarter; 0 for an event that sets none (another
// kind, or a tempo of 0, which the map ignores).
int32_t TempoOf(const TrackEvent& event) {
  if (event.event.status != kMetaStatus || event.data_length < 4) return 0;
  const uint8_t* data = event.event.data_block;
  if (data[0] != kTempoType) return 0;
  return data[1] << 16 | data[2] << 8 | data[3];
}

}  // namespace

void MidiPosition::TakeTempo(int32_t tick, const TrackEvent& event) {
  const int32_t us_per_quarter = TempoOf(event);
  if (us_per_quarter == 0) return;
  tempo_time_scaled_ = ScaledTimeAt(tick);
  tempo_tick_ = tick;
  tempo_us_per_quarter_ = us_per_quarter;
}

void MidiPosition::TakeSignature(int32_t tick, const TrackEvent& event) {
  if (event.data_length < 3) return;  // type byte, numerator, denominator
  const int32_t numerator = event.event.data_block[1];
  const int32_t denominator = event.event.data_block[2];
  if (numerator == 0 || BeatTicks(ppqn_, denominator) == 0) return;
  // A partial bar counts as a whole one: the new signature always starts a new bar.
  const int64_t passed = int64_t{tick} - signature_tick_;
  signature_bar_ = Saturate32(Wide{signature_bar_} + passed / ticks_per_bar_ +
                              (passed % ticks_per_bar_ > 0 ? 1 : 0));
  signature_tick_ = tick;
  numerator_ = numerator;
  denominator_ = denominator;
  ComputeBeatLengths();
}

void MidiPosition::SetBarBeat(int64_t offset) {
  // Bar and beat follow the tick as stored, also when it saturated.
  tick_ = Saturate32(Wide{signature_tick_} + offset);
  offset = int64_t{tick_} - signature_tick_;
  const int64_t beats = offset / ticks_per_beat_;
  beat_tick_ = static_cast<int32_t>(offset % ticks_per_beat_);
  bar_ = Saturate32(Wide{beats / numerator_} + signature_bar_);
  beat_ = static_cast<int32_t>(beats % numerator_);
}

int64_t MidiPosition::ScaledTimeAt(int64_t tick) const {
  return Saturate64(Wide{tempo_time_scaled_} + Wide{tick - tempo_tick_} * tempo_us_per_quarter_);
}

int32_t MidiPosition::TimeAtTick() const {
  return Saturate32(DivideRoundingUp(ScaledTimeAt(tick_), Wide{ppqn_} * 1000));
}

int64_t MidiPosition::TimeUsAtTick() const {
  return Saturate64(DivideRoundingUp(ScaledTimeAt(tick_), Wide{ppqn_}));
}

int64_t MidiPosition::TimeUsOfTick(int32_t tick) const {
  // The map walk of a move by time, without taking anything: each tempo change before `tick`
  // starts a segment at its exact time.
  int64_t scaled = tempo_time_scaled_;
  int64_t segment_tick = tempo_tick_;
  int32_t tempo = tempo_us_per_quarter_;
  const MidiTrackStream* track = file_ != nullptr ? file_->Tracks(0) : nullptr;
  for (int32_t i = tempo_cursor_; track != nullptr && i < track->EventCount(); ++i) {
    const TrackEvent& event = *track->EventAt(i);
    if (event.tick >= tick) break;
    const int32_t next = TempoOf(event);
    if (next == 0) continue;
    scaled = Saturate64(Wide{scaled} + Wide{event.tick - segment_tick} * tempo);
    segment_tick = event.tick;
    tempo = next;
  }
  const Wide at = Wide{scaled} + Wide{tick - segment_tick} * tempo;
  return Saturate64(DivideRoundingUp(at, Wide{ppqn_}));
}

int32_t MidiPosition::TempoTime() const {
  return Saturate32(DivideRoundingUp(tempo_time_scaled_, Wide{ppqn_} * 1000));
}

int64_t MidiPosition::TicksAfterTempo(int64_t us) const {
  return ClampTickOffset((Wide{us} * ppqn_ - tempo_time_scaled_) / tempo_us_per_quarter_);
}

void MidiPosition::MoveToTick(int32_t tick) {
  if (tick < tick_) Reset();
  if (int64_t{tick} - signature_tick_ < 0) {
    AfterMove();
    return;
  }
  while (TakeNextMapEvent(tick) != MapChange::kNone) {
  }
  SetBarBeat(int64_t{tick} - signature_tick_);
  time_ = TimeAtTick();
  time_us_ = TimeUsAtTick();
  AfterMove();
}

void MidiPosition::SetTime(int32_t ms) {
  SetTimeUs(int64_t{ms} * 1000);
  time_ = ms;
}

void MidiPosition::SetTimeUs(int64_t us) {
  // Where Time saturated, the current tempo segment can start after `us` although `us` is not
  // below Time: that too is a move backward.
  if (us < time_us_ || Wide{us} * ppqn_ < tempo_time_scaled_) Reset();
  time_us_ = us;
  time_ = Saturate32(us >= 0 ? us / 1000 : -((-us + 999) / 1000));
  int64_t ticks = TicksAfterTempo(us);
  if (file_ == nullptr) return;
  for (;;) {
    const MapChange change = TakeNextMapEvent(tempo_tick_ + ticks);
    if (change == MapChange::kNone) break;
    if (change == MapChange::kTempo) ticks = TicksAfterTempo(time_us_);
  }
  SetBarBeat(tempo_tick_ + ticks - signature_tick_);
}

void MidiPosition::MoveToTime(int32_t ms) {
  SetTime(ms);
  AfterMove();
}

void MidiPosition::MoveToTimeUs(int64_t us) {
  SetTimeUs(us);
  AfterMove();
}

void MidiPosition::MoveToBarBeatTick(int32_t bar, int32_t beat, int32_t tick) {
  if (std::tie(bar, beat, tick) < std::tie(bar_, beat_, beat_tick_)) Reset();
  const auto offset = [&] {
    return ClampTickOffset((Wide{bar} - signature_bar_) * ticks_per_bar_ +
                           Wide{beat} * ticks_per_beat_ + tick);
  };
  int64_t ticks = offset();
  if (ticks < 0) return;
  for (;;) {
    const MapChange change = TakeNextMapEvent(signature_tick_ + ticks);
    if (change == MapChange::kNone) break;
    if (change == MapChange::kSignature) ticks = offset();
  }
  SetBarBeat(ticks);
  time_ = TimeAtTick();
  time_us_ = TimeUsAtTick();
  AfterMove();
}

}  // namespace tremolynx
