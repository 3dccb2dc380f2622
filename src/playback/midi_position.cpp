#include "playback/midi_position.h"

#include <cstdint>
#include <tuple>

#include "midi/midi_data.h"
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

TMidiPosition::TMidiPosition() {
  TMidiPosition::Reset();
}

void TMidiPosition::Assign(const TMidiPosition& source) {
  FMidiData = source.FMidiData;
  FTick = source.FTick;
  FTime = source.FTime;
  FPPQN = source.FPPQN;
  FTempoUsPerQuarter = source.FTempoUsPerQuarter;
  FTempoTick = source.FTempoTick;
  FTempoTimeScaled = source.FTempoTimeScaled;
  FDenominator = source.FDenominator;
  FNumerator = source.FNumerator;
  FSignatureTick = source.FSignatureTick;
  FSignatureBar = source.FSignatureBar;
  FTicksPerBar = source.FTicksPerBar;
  FTicksPerBeat = source.FTicksPerBeat;
  FBar = source.FBar;
  FBeat = source.FBeat;
  FBeatTick = source.FBeatTick;
  FTempoCursor = source.FTempoCursor;
}

void TMidiPosition::SetMidiData(TMidiData* value) {
  if (value == FMidiData) return;
  FMidiData = value;
  const int32_t tick = FTick;
  Reset();
  MoveToTick(tick);
}

void TMidiPosition::Reset() {
  FTick = 0;
  FTime = 0;
  FPPQN = FMidiData != nullptr ? FMidiData->PPQN() : kDefaultPPQN;
  if (FPPQN <= 0) FPPQN = 1;
  FTempoUsPerQuarter = kDefaultTempoUsPerQuarter;
  FTempoTick = 0;
  FTempoTimeScaled = 0;
  FDenominator = 2;
  FNumerator = 4;
  FSignatureTick = 0;
  FSignatureBar = 0;
  ComputeBeatLengths();
  FBar = 0;
  FBeat = 0;
  FBeatTick = 0;
  FTempoCursor = 0;
}

void TMidiPosition::ComputeBeatLengths() {
  FTicksPerBeat = BeatTicks(FPPQN, FDenominator);
  FTicksPerBar = Saturate32(Wide{FTicksPerBeat} * FNumerator);
}

TMidiPosition::MapChange TMidiPosition::TakeNextMapEvent(int64_t target) {
  if (FMidiData == nullptr) return MapChange::None;
  const TMidiTrackStream* track = FMidiData->Tracks(0);
  if (track == nullptr || FTempoCursor >= track->EventCount()) return MapChange::None;
  const TTrackEvent& event = *track->EventAt(FTempoCursor);
  if (event.Tick > target) return MapChange::None;
  ++FTempoCursor;
  if (event.Event.Status != kMetaStatus || event.DataLength == 0) return MapChange::Other;
  switch (event.Event.DataBlock[0]) {
    case kTempoType:
      TakeTempo(event.Tick, event);
      return MapChange::Tempo;
    case kSignatureType:
      TakeSignature(event.Tick, event);
      return MapChange::Signature;
    default:
      return MapChange::Other;
  }
}

void TMidiPosition::TakeTempo(int32_t tick, const TTrackEvent& event) {
  if (event.DataLength < 4) return;  // type byte and three data bytes
  const uint8_t* data = event.Event.DataBlock + 1;
  const int32_t usPerQuarter = data[0] << 16 | data[1] << 8 | data[2];
  if (usPerQuarter == 0) return;
  FTempoTimeScaled = ScaledTimeAt(tick);
  FTempoTick = tick;
  FTempoUsPerQuarter = usPerQuarter;
}

void TMidiPosition::TakeSignature(int32_t tick, const TTrackEvent& event) {
  if (event.DataLength < 3) return;  // type byte, numerator, denominator
  const int32_t numerator = event.Event.DataBlock[1];
  const int32_t denominator = event.Event.DataBlock[2];
  if (numerator == 0 || BeatTicks(FPPQN, denominator) == 0) return;
  // A partial bar counts as a whole one: the new signature always starts a new bar.
  const int64_t passed = int64_t{tick} - FSignatureTick;
  FSignatureBar =
      Saturate32(Wide{FSignatureBar} + passed / FTicksPerBar + (passed % FTicksPerBar > 0 ? 1 : 0));
  FSignatureTick = tick;
  FNumerator = numerator;
  FDenominator = denominator;
  ComputeBeatLengths();
}

void TMidiPosition::SetBarBeat(int64_t offset) {
  // Bar and beat follow the tick as stored, also when it saturated.
  FTick = Saturate32(Wide{FSignatureTick} + offset);
  offset = int64_t{FTick} - FSignatureTick;
  const int64_t beats = offset / FTicksPerBeat;
  FBeatTick = static_cast<int32_t>(offset % FTicksPerBeat);
  FBar = Saturate32(Wide{beats / FNumerator} + FSignatureBar);
  FBeat = static_cast<int32_t>(beats % FNumerator);
}

int64_t TMidiPosition::ScaledTimeAt(int64_t tick) const {
  return Saturate64(Wide{FTempoTimeScaled} + Wide{tick - FTempoTick} * FTempoUsPerQuarter);
}

int32_t TMidiPosition::TimeAtTick() const {
  return Saturate32(DivideRoundingUp(ScaledTimeAt(FTick), Wide{FPPQN} * 1000));
}

int32_t TMidiPosition::TempoTime() const {
  return Saturate32(DivideRoundingUp(FTempoTimeScaled, Wide{FPPQN} * 1000));
}

int64_t TMidiPosition::TicksAfterTempo(int64_t ms) const {
  return ClampTickOffset((Wide{ms} * 1000 * FPPQN - FTempoTimeScaled) / FTempoUsPerQuarter);
}

void TMidiPosition::MoveToTick(int32_t tick) {
  if (tick < FTick) Reset();
  if (int64_t{tick} - FSignatureTick < 0) {
    PositionChanged();
    return;
  }
  while (TakeNextMapEvent(tick) != MapChange::None) {
  }
  SetBarBeat(int64_t{tick} - FSignatureTick);
  FTime = TimeAtTick();
  PositionChanged();
}

void TMidiPosition::SetTime(int32_t ms) {
  // Where Time saturated, the current tempo segment can start after `ms` although `ms` is not
  // below Time: that too is a move backward.
  if (ms < FTime || Wide{ms} * 1000 * FPPQN < FTempoTimeScaled) Reset();
  FTime = ms;
  int64_t ticks = TicksAfterTempo(ms);
  if (FMidiData == nullptr) return;
  for (;;) {
    const MapChange change = TakeNextMapEvent(FTempoTick + ticks);
    if (change == MapChange::None) break;
    if (change == MapChange::Tempo) ticks = TicksAfterTempo(FTime);
  }
  SetBarBeat(FTempoTick + ticks - FSignatureTick);
}

void TMidiPosition::MoveToTime(int32_t ms) {
  SetTime(ms);
  PositionChanged();
}

void TMidiPosition::MoveToBarBeatTick(int32_t bar, int32_t beat, int32_t tick) {
  if (std::tie(bar, beat, tick) < std::tie(FBar, FBeat, FBeatTick)) Reset();
  const auto offset = [&] {
    return ClampTickOffset((Wide{bar} - FSignatureBar) * FTicksPerBar + Wide{beat} * FTicksPerBeat +
                           tick);
  };
  int64_t ticks = offset();
  if (ticks < 0) return;
  for (;;) {
    const MapChange change = TakeNextMapEvent(FSignatureTick + ticks);
    if (change == MapChange::None) break;
    if (change == MapChange::Signature) ticks = offset();
  }
  SetBarBeat(ticks);
  FTime = TimeAtTick();
  PositionChanged();
}

}  // namespace tremolynx
