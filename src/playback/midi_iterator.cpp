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
    if (outputs_->Outputs(i)->track->EventCount() > 0) at_end_ = false;
}

void MidiIterator::AfterMove() {
  if (outputs_ == nullptr) {
    at_end_ = true;
    return;
  }
  // Set only once every track is walked: a handler that raises leaves it as it was.
  bool at_end = true;
  const int32_t tick = Tick();
  for (int32_t port = 0; port < outputs_->Count(); ++port) {
    TrackOutput& output = *outputs_->Outputs(port);
    const MidiTrackStream& track = *output.track;
    while (output.next_event < track.EventCount()) {
      const TrackEvent& stored = *track.EventAt(output.next_event);
      if (stored.tick > tick || (stored.tick == tick && !advancing_)) break;
      // Past the event before it goes out: a handler that raises must not have it sent twice.
      ++output.next_event;
      const EventData& event = stored.event;
      if (event.status >= 0xF0) continue;  // system exclusive and meta events are never sent
      if (IsNote(event.status) && !advancing_) continue;
      output.port->OutEvent(event);
      if (outputs_->on_event && !destroying_) outputs_->on_event(this, port, event);
    }
    if (output.next_event < track.EventCount()) at_end = false;
  }
  at_end_ = at_end;
}

namespace {

// Set for the course of a move in time, and cleared also when a handler raises, or every later
// seek would send notes.
struct Advancing {
  bool& flag;
  explicit Advancing(bool& flag) : flag(flag) { flag = true; }
  ~Advancing() { flag = false; }
};

}  // namespace

void MidiIterator::Advance(int32_t ms) {
  if (destroying_) {
    at_end_ = true;
    return;
  }
  Advancing advancing(advancing_);
  // Saturates rather than wraps: a position near the end of the 32-bit time range stays there.
  const int64_t target = std::clamp<int64_t>(int64_t{Time()} + ms, INT32_MIN, INT32_MAX);
  MoveToTime(static_cast<int32_t>(target));
}

void MidiIterator::AdvanceToUs(int64_t time_us) {
  if (destroying_) {
    at_end_ = true;
    return;
  }
  Advancing advancing(advancing_);
  // Within the milliseconds that Time can hold, as Advance keeps it.
  MoveToTimeUs(std::clamp<int64_t>(time_us, int64_t{INT32_MIN} * 1000, int64_t{INT32_MAX} * 1000));
}

std::optional<int32_t> MidiIterator::NextEventTick() const {
  std::optional<int32_t> next;
  if (outputs_ == nullptr) return next;
  for (int32_t port = 0; port < outputs_->Count(); ++port) {
    const TrackOutput& output = *outputs_->Outputs(port);
    if (output.next_event >= output.track->EventCount()) continue;
    const int32_t tick = output.track->EventAt(output.next_event)->tick;
    if (!next || tick < *next) next = tick;
  }
  return next;
}

}  // namespace tremolynx
