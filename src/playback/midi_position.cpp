#include "playback/midi_position.h"

#include <tuple>

#include "midi/midi_data.h"
#include "midi/track_event.h"

namespace tremolynx {

namespace {

constexpr uint8_t kMetaStatus = 0xFF;
constexpr uint8_t kTempoType = 0x51;
constexpr uint8_t kSignatureType = 0x58;

// Beat length in ticks for a denominator given as a power of two (2 = quarter note); 0 when the
// shift leaves nothing.
int32_t BeatTicks(int32_t ppqn, int32_t denominator) {
  if (denominator == 2) return ppqn;
  if (denominator < 2) return ppqn << (2 - denominator);
  const int32_t shift = denominator - 2;
  return shift >= 31 ? 0 : ppqn >> shift;
}

int32_t To32(int64_t value) {
  return static_cast<int32_t>(value);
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
  FTempo = source.FTempo;
  FTempoTick = source.FTempoTick;
  FTempoTime = source.FTempoTime;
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
  FTempo = kDefaultTempo;
  FTempoTick = 0;
  FTempoTime = 0;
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
  FTicksPerBar = FTicksPerBeat * FNumerator;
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
  const int32_t tempo = (data[0] * 65536 + data[1] * 256 + data[2]) / 1000;
  if (tempo == 0) return;
  FTempoTime = To32(FTempoTime + int64_t{tick - FTempoTick} * FTempo / FPPQN);
  FTempoTick = tick;
  FTempo = tempo;
}

void TMidiPosition::TakeSignature(int32_t tick, const TTrackEvent& event) {
  if (event.DataLength < 3) return;  // type byte, numerator, denominator
  const int32_t numerator = event.Event.DataBlock[1];
  const int32_t denominator = event.Event.DataBlock[2];
  if (numerator == 0 || BeatTicks(FPPQN, denominator) == 0) return;
  // A partial bar counts as a whole one: the new signature always starts a new bar.
  const int64_t passed = int64_t{tick} - FSignatureTick;
  FSignatureBar = To32(FSignatureBar + passed / FTicksPerBar + (passed % FTicksPerBar > 0 ? 1 : 0));
  FSignatureTick = tick;
  FNumerator = numerator;
  FDenominator = denominator;
  ComputeBeatLengths();
}

void TMidiPosition::SetBarBeat(int64_t offset) {
  FTick = To32(FSignatureTick + offset);
  const int64_t beats = offset / FTicksPerBeat;
  FBeatTick = To32(offset % FTicksPerBeat);
  FBar = To32(beats / FNumerator + FSignatureBar);
  FBeat = To32(beats % FNumerator);
}

int32_t TMidiPosition::TimeAtTick() const {
  return To32(int64_t{FTick - FTempoTick} * FTempo / FPPQN + FTempoTime);
}

int64_t TMidiPosition::TicksAfterTempo(int64_t ms) const {
  return (ms - FTempoTime) * FPPQN / FTempo;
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
  if (ms < FTime) Reset();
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
    return int64_t{bar - FSignatureBar} * FTicksPerBar + int64_t{beat} * FTicksPerBeat + tick;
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
