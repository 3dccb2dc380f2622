#pragma once

#include <cstdint>
#include <optional>

#include "playback/midi_position.h"

namespace tremolynx {

class TrackOutputs;

// A position attached to a TrackOutputs: every move sends each event of each track that the
// new position has passed to that track's port. A move by tick, time or bar chases the file:
// controllers, program changes, pitch bends and aftertouch before the position go out, notes do
// not; only Advance and AdvanceToUs, the player's moves in time, send notes. Due events go out
// track by track in index order (no merging by time), each track's in stored order. A move in time
// sends the events at the tick it reaches, whose time has come; after any other move an event
// exactly at the new tick waits for a later move.
//
// Threads: moved by the player's timer callback (Advance) and by the user-interface thread
// (seeks, start, stop); the player keeps the two apart. Moving allocates nothing. An on_event
// handler that raises leaves the walk consistent: its event counts as sent, and AtEnd keeps its
// value until a move completes.
class MidiIterator : public MidiPosition {
 public:
  MidiIterator();
  ~MidiIterator() override;

  TrackOutputs* Outputs() const { return outputs_; }
  // Stores the routing, rewinds its tracks and sends their patches.
  void SetOutputs(TrackOutputs* value);

  // Moves forward by `ms` of musical time, notes included.
  void Advance(int32_t ms);
  // Moves to `time_us` of musical time, notes included.
  void AdvanceToUs(int64_t time_us);
  // The tick of the next event still to be walked on any track; none at the end.
  std::optional<int32_t> NextEventTick() const;
  // Every track's events have all been sent.
  bool AtEnd() const { return at_end_; }

  void Reset() override;

 private:
  // Sends each track's events that the move passed.
  void AfterMove() override;

  bool advancing_ = false;
  TrackOutputs* outputs_ = nullptr;
  bool at_end_ = true;
  bool destroying_ = false;
};

}  // namespace tremolynx
