#include "playback/midi_iterator.h"

#include <algorithm>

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
  if (FTrackOutputs == nullptr) {
    FAtEnd = true;
    return;
  }
  // Set only once every track is walked: a handler that raises leaves it as it was.
  bool atEnd = true;
  const int32_t tick = Tick();
  for (int32_t port = 0; port < FTrackOutputs->Count(); ++port) {
    TTrackOutput& output = *FTrackOutputs->Outputs(port);
    const TMidiTrackStream& track = *output.Track;
    while (output.NextEvent < track.EventCount()) {
      const TTrackEvent& stored = *track.EventAt(output.NextEvent);
      if (stored.Tick >= tick) break;
      // Past the event before it goes out: a handler that raises must not have it sent twice.
      ++output.NextEvent;
      const TEventData& event = stored.Event;
      if (event.Status >= 0xF0) continue;  // system exclusive and meta events are never sent
      if (IsNote(event.Status) && !FAdvancing) continue;
      output.Port->OutEvent(event);
      if (FTrackOutputs->OnEvent && !FDestroying) FTrackOutputs->OnEvent(this, port, event);
    }
    if (output.NextEvent < track.EventCount()) atEnd = false;
  }
  FAtEnd = atEnd;
}

void TMidiIterator::Advance(int32_t ms) {
  if (FDestroying) {
    FAtEnd = true;
    return;
  }
  // Reset also when a handler raises, or every later seek would send notes.
  struct Advancing {
    bool& Flag;
    explicit Advancing(bool& flag) : Flag(flag) { Flag = true; }
    ~Advancing() { Flag = false; }
  } advancing(FAdvancing);
  // Saturates rather than wraps: a position near the end of the 32-bit time range stays there.
  const int64_t target = std::clamp<int64_t>(int64_t{Time()} + ms, INT32_MIN, INT32_MAX);
  MoveToTime(static_cast<int32_t>(target));
}

}  // namespace tremolynx
