#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "midi/event_data.h"
#include "midi/track_event.h"
#include "midi/virtual_memory_stream.h"
#include "platform/exception.h"
#include "platform/stream.h"

namespace tremolynx {

class MidiTrackStreamError : public Exception {
 public:
  using Exception::Exception;
};

// Every track in the system is created with room for this many events.
inline constexpr int32_t kMaxTrackEvents = 100000;

// The events of one track, as TrackEvent records back to back in a virtual memory stream and
// sorted by tick, so that a record never moves while the track grows and EventAt is an index.
// A stored sysex or meta event owns its data block. Reads and writes one track chunk of a
// standard MIDI file. Not locked: the user-interface thread fills the track, the playback timer
// thread reads it while nobody changes it.
class MidiTrackStream : public VirtualMemoryStream {
 public:
  explicit MidiTrackStream(int32_t max_events);
  ~MidiTrackStream() override;

  int32_t EventCount() const { return event_count_; }
  // Program of the first program change and channel of the first channel message read from a
  // file; 0 otherwise. Nothing sets Bank.
  uint8_t Patch() const { return patch_; }
  uint8_t Bank() const { return bank_; }
  uint8_t Channel() const { return channel_; }

  // On an empty track: a MIDI port, an empty track name and the end of track, all at tick 0.
  void InitTrack();
  // nullptr when index is not a stored event. The record stays put until an insertion at or
  // before it.
  TrackEvent* EventAt(int32_t index);
  const TrackEvent* EventAt(int32_t index) const;
  // The last event at tick, else the first later one, else -1.
  int32_t FindEvent(int32_t tick) const;
  // Stores a copy behind every event of the same tick, but never behind the final event, and
  // moves a final end of track up to tick. The track takes over the data block (allocated with
  // new uint8_t[]) of a sysex or meta event once it is stored; when this raises, nothing is
  // stored and the block stays with the caller. Raises "Size exceeds capacity" (VirtualMemoryError)
  // when the track is full and "System error inserting event" when tick is later than a final
  // event that is no end of track.
  TrackEvent& InsertEvent(int32_t tick, const EventData& event, uint16_t data_length);
  // Stores a meta event whose block is the type followed by a copy of data.
  TrackEvent& InsertMetaEvent(int32_t tick, uint8_t meta_type, std::span<const uint8_t> data);

  // Replaces the events with those of the track chunk at the stream's position.
  void LoadFromStream(Stream& stream);
  // Writes the events as one track chunk; adds no end of track.
  void SaveToStream(Stream& stream) const;

 private:
  TrackEvent* Events() { return reinterpret_cast<TrackEvent*>(Memory()); }
  const TrackEvent* Events() const { return reinterpret_cast<const TrackEvent*>(Memory()); }
  // Frees the data blocks and forgets the events; the memory stays committed.
  void ReleaseEvents();
  bool InBlockArena(const uint8_t* block) const;

  int32_t event_count_ = 0;
  uint8_t patch_ = 0;
  uint8_t bank_ = 0;
  uint8_t channel_ = 0;
  // The data blocks of the events read from a file, in one allocation; blocks of inserted
  // events are allocated one by one.
  std::unique_ptr<uint8_t[]> block_arena_;
  std::size_t block_arena_size_ = 0;
  // Stored events whose block was allocated on its own; while 0, releasing walks no events.
  int32_t separate_blocks_ = 0;
};

}  // namespace tremolynx
