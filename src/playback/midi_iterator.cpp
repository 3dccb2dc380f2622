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

MidiIterator::MidiIterator() = default;

MidiIterator::~MidiIterator() {
  destroying_ = true;
}

void MidiIterator::SetOutputs(TrackOutputs* value) {
  outputs_ = value;
  if (outputs_ == nullptr) return;
  outputs_->RewindTracks();
  outputs_->SendPatches();
}

void MidiIterator::Reset() {
  MidiPosition::Reset();
  at_end_ = true;
  if (outputs_ == nullptr) return;
  outputs_->RewindTracks();
  outputs_->SendPatches();
  for (int32_t i = 0; i < outputs_->Count(); ++i)
    if (outputs_->Outputs(i)->Track->EventCount() > 0) at_end_ = false;
}

void MidiIterator::PositionChanged() {
  if (outputs_ == nullptr) {
    at_end_ = true;
    return;
  }
  // Set only once every track is walked: a handler that raises leaves it as it was.
  bool atEnd = true;
  const int32_t tick = Tick();
  for (int32_t port = 0; port < outputs_->Count(); ++port) {
    TrackOutput& output = *outputs_->Outputs(port);
    const MidiTrackStream& track = *output.Track;
    while (output.NextEvent < track.EventCount()) {
      const TrackEvent& stored = *track.EventAt(output.NextEvent);
      if (stored.Tick >= tick) break;
      // Past the event before it goes out: a handler that raises must not have it sent twice.
      ++output.NextEvent;
      const EventData& event = stored.Event;
      if (event.Status >= 0xF0) continue;  // system exclusive and meta events are never sent
      if (IsNote(event.Status) && !advancing_) continue;
      output.Port->OutEvent(event);
      if (outputs_->OnEvent && !destroying_) outputs_->OnEvent(this, port, event);
    }
    if (output.NextEvent < track.EventCount()) atEnd = false;
  }
  at_end_ = atEnd;
}

void MidiIterator::Advance(int32_t ms) {
  if (destroying_) {
    at_end_ = true;
    return;
  }
  // Reset also when a handler raises, or every later seek would send notes.
  struct Advancing {
    bool& Flag;
    explicit Advancing(bool& flag) : Flag(flag) { Flag = true; }
    ~Advancing() { Flag = false; }
  } advancing(advancing_);
  // Saturates rather than wraps: a position near the end of the 32-bit time range stays there.
  const int64_t target = std::clamp<int64_t>(int64_t{Time()} + ms, INT32_MIN, INT32_MAX);
  MoveToTime(static_cast<int32_t>(target));
}

}  // namespace tremolynx
