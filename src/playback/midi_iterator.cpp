#include "playback/midi_iterator.h"

#include "midi/midi_track_stream.h"
#include "playback/track_outputs.h"
#include "ports/midi_output_port.h"

namespace tremolynx {

namespace {

bool IsNote(uint8_t status) {
  const uint8_t kind = status & 0xF0;
  return kind == 0x80 || kind == 0x90;
}

}  // namespace

TMidiIterator::TMidiIterator() = default;

TMidiIterator::~TMidiIterator() {
  FDestroying = true;
}

void TMidiIterator::SetTrackOutputs(TTrackOutputs* value) {
  FTrackOutputs = value;
  if (FTrackOutputs == nullptr) return;
  FTrackOutputs->RewindTracks();
  FTrackOutputs->SendPatches();
}

void TMidiIterator::Reset() {
  TMidiPosition::Reset();
  FAtEnd = true;
  if (FTrackOutputs == nullptr) return;
  FTrackOutputs->RewindTracks();
  FTrackOutputs->SendPatches();
  for (int32_t i = 0; i < FTrackOutputs->Count(); ++i)
    if (FTrackOutputs->Outputs(i)->Track->EventCount() > 0) FAtEnd = false;
}

void TMidiIterator::PositionChanged() {
  FAtEnd = true;
  if (FTrackOutputs == nullptr) return;
  const int32_t tick = Tick();
  for (int32_t port = 0; port < FTrackOutputs->Count(); ++port) {
    TTrackOutput& output = *FTrackOutputs->Outputs(port);
    const TMidiTrackStream& track = *output.Track;
    int32_t next = output.NextEvent;
    for (; next < track.EventCount(); ++next) {
      const TTrackEvent& stored = *track.EventAt(next);
      if (stored.Tick >= tick) break;
      const TEventData& event = stored.Event;
      if (event.Status >= 0xF0) continue;  // system exclusive and meta events are never sent
      if (IsNote(event.Status) && !FAdvancing) continue;
      output.Port->OutEvent(event);
      if (FTrackOutputs->OnEvent && !FDestroying) FTrackOutputs->OnEvent(this, port, event);
    }
    output.NextEvent = next;
    if (next < track.EventCount()) FAtEnd = false;
  }
}

void TMidiIterator::Advance(int32_t ms) {
  if (FDestroying) {
    FAtEnd = true;
    return;
  }
  FAdvancing = true;
  MoveToTime(Time() + ms);
  FAdvancing = false;
}

}  // namespace tremolynx
