/*
 * Keeps a track's events as records back to back in the stream's memory and converts them to and
 * from a track chunk. InsertEvent is the one path for single events: InitTrack goes through
 * InsertMetaEvent, which goes through InsertEvent. LoadFromStream replaces all events at once and
 * puts their blocks in one arena, while an inserted event brings a block of its own. ReleaseEvents
 * must tell the two kinds apart, so separate_blocks_ has to match the inserted blocks exactly.
 * Loading and saving both walk the events twice, first to measure and check, then to store.
 */
#include "midi/midi_track_stream.h"

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

#include "midi/track_chunk_codec.h"

namespace tremolynx {
namespace {

// 64-bit, so that an event count times the record size cannot overflow before it is checked.
constexpr int64_t kRecordSize = sizeof(TrackEvent);
constexpr std::array<uint8_t, 4> kTrackId = {'M', 'T', 'r', 'k'};

bool OwnsBlock(uint8_t status) {
  return status == 0xF0 || status == 0xF7 || status == 0xFF;
}

// The length test comes first because data_block[0] exists only in a block of at least one byte.
bool IsEndOfTrack(const TrackEvent& event) {
  return event.event.status == 0xFF && event.data_length >= 1 &&
         event.event.data_block[0] == track_chunk::kMetaEndOfTrack;
}

int32_t CapacityFor(int32_t max_events) {
  const int64_t capacity = static_cast<int64_t>(max_events) * kRecordSize;
  if (max_events < 0 || capacity > std::numeric_limits<int32_t>::max())
    throw VirtualMemoryError("Size exceeds capacity");
  return static_cast<int32_t>(capacity);
}

}  // namespace

MidiTrackStream::MidiTrackStream(int32_t max_events)
    : VirtualMemoryStream(CapacityFor(max_events), 0) {
}

// Runs before the base class is destroyed, while the records that hold the block pointers can
// still be read.
MidiTrackStream::~MidiTrackStream() {
  ReleaseEvents();
}

// Blocks of inserted events are unrelated to the arena, and the built-in < gives no specified
// result for such pointers; std::less and std::less_equal order any two.
bool MidiTrackStream::InBlockArena(const uint8_t* block) const {
  const std::less_equal<const uint8_t*> less_equal;
  const uint8_t* arena = block_arena_.get();
  return arena != nullptr && less_equal(arena, block) &&
         std::less<const uint8_t*>()(block, arena + block_arena_size_);
}

// The walk ends as soon as the last separate block is freed. The arena goes only afterwards, since
// InBlockArena needs its bounds to keep delete[] off pointers into it.
void MidiTrackStream::ReleaseEvents() {
  TrackEvent* events = Events();
  for (int32_t i = 0; i < event_count_ && separate_blocks_ > 0; ++i) {
    const EventData& event = events[i].event;
    if (OwnsBlock(event.status) && event.data_block != nullptr && !InBlockArena(event.data_block)) {
      delete[] event.data_block;
      --separate_blocks_;
    }
  }
  separate_blocks_ = 0;
  event_count_ = 0;
  block_arena_.reset();
  block_arena_size_ = 0;
}

TrackEvent* MidiTrackStream::EventAt(int32_t index) {
  return index >= 0 && index < event_count_ ? Events() + index : nullptr;
}

const TrackEvent* MidiTrackStream::EventAt(int32_t index) const {
  return index >= 0 && index < event_count_ ? Events() + index : nullptr;
}

int32_t MidiTrackStream::FindEvent(int32_t tick) const {
  const TrackEvent* events = Events();
  // First event later than tick; the one before it is the last event at tick, if any.
  int32_t lo = 0;
  int32_t hi = event_count_;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (events[mid].tick <= tick) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // With ticks 0, 10, 10, 20 the search for 10 stops at lo = 3 and returns 2, the search for 15
  // also stops at 3 and returns 3, and the search for 25 stops at 4 and returns -1.
  if (lo > 0 && events[lo - 1].tick == tick) return lo - 1;
  return lo < event_count_ ? lo : -1;
}

TrackEvent& MidiTrackStream::InsertEvent(int32_t tick, const EventData& event,
                                         uint16_t data_length) {
  // Running status exists only in the file: Parse resolves it and Encode works it out again, so
  // each record needs its full status byte.
  if (event.status < 0x80) throw MidiTrackStreamError("Invalid event status");
  // The writer reads DataLength bytes of the block, and a meta event's first byte is its type.
  if (OwnsBlock(event.status) && ((data_length > 0 && event.data_block == nullptr) ||
                                  (event.status == 0xFF && data_length == 0)))
    throw MidiTrackStreamError("Invalid event data block");

  // Room first, so that a full track is left exactly as it was.
  const int64_t needed = (static_cast<int64_t>(event_count_) + 1) * kRecordSize;
  if (Size() < needed) SetSize(needed);

  TrackEvent* events = Events();
  int32_t index = 0;
  if (event_count_ > 0) {
    TrackEvent& last = events[event_count_ - 1];
    // Moving the end of track first makes FindEvent succeed. With only an end of track at tick 0,
    // an event for tick 480 moves it to 480, is given index 0 and lands in front of it.
    if (IsEndOfTrack(last) && last.tick < tick) last.tick = tick;
    index = FindEvent(tick);
    if (index < 0) throw MidiTrackStreamError("System error inserting event");
    // Steps behind the events of the same tick, except when the match is the final event: that one
    // stays last.
    if (index < event_count_ - 1 && events[index].tick == tick) ++index;
  }
  std::memmove(events + index + 1, events + index,
               static_cast<std::size_t>(event_count_ - index) * sizeof(TrackEvent));
  TrackEvent* stored = new (events + index) TrackEvent{tick, data_length, event};
  ++event_count_;
  // The same condition as in ReleaseEvents; if the two differed, blocks would leak or the walk
  // would stop at the wrong time.
  if (OwnsBlock(event.status) && event.data_block != nullptr) ++separate_blocks_;
  return *stored;
}

TrackEvent& MidiTrackStream::InsertMetaEvent(int32_t tick, uint8_t meta_type,
                                             std::span<const uint8_t> data) {
  // The type byte counts towards the block, so data can hold at most 65534 bytes.
  if (data.size() + 1 > track_chunk::kMaxDataLength)
    throw MidiTrackStreamError(track_chunk::kBlockTooLong);
  auto block = std::make_unique_for_overwrite<uint8_t[]>(data.size() + 1);
  block[0] = meta_type;
  if (!data.empty()) std::memcpy(block.get() + 1, data.data(), data.size());
  EventData event;
  event.status = 0xFF;
  event.data_block = block.get();
  // Until this returns, block still owns the memory and frees it if InsertEvent raises.
  TrackEvent& stored = InsertEvent(tick, event, static_cast<uint16_t>(data.size() + 1));
  block.release();  // owned by the stored event now
  return stored;
}

// The end of track goes in first and stays last, as each later event at tick 0 is placed before
// the final one. The resulting order is 0x21, 0x03, end of track.
void MidiTrackStream::InitTrack() {
  InsertMetaEvent(0, track_chunk::kMetaEndOfTrack, {});
  InsertMetaEvent(0, 0x21, {});
  InsertMetaEvent(0, 0x03, {});
}

void MidiTrackStream::LoadFromStream(Stream& stream) {
  std::array<uint8_t, 4> id{};
  if (stream.Read(id) != id.size() || id != kTrackId)
    throw MidiTrackStreamError("Invalid track start ID");
  std::array<uint8_t, 4> length_bytes{};
  stream.ReadBuffer(length_bytes);
  uint32_t length = 0;
  std::memcpy(&length, length_bytes.data(), sizeof length);
  length = SwapBytes32(length);
  // The length comes from the file: allocate only what the stream really holds. A stream over
  // memory (a file read whole) is parsed in place.
  if (length > stream.Remaining()) throw ReadError("Stream read error");
  // Declared outside the branch because both passes read through bytes, which may point into it.
  std::unique_ptr<uint8_t[]> copy;
  const uint8_t* chunk = stream.ReadInPlace(length);
  if (chunk == nullptr) {
    copy = std::make_unique_for_overwrite<uint8_t[]>(length);
    stream.ReadBuffer({copy.get(), length});
    chunk = copy.get();
  }
  const std::span<const uint8_t> bytes(chunk, length);

  // Pass one: count the events and their block bytes; a malformed chunk fails here, before the
  // track is touched.
  int64_t count = 0;
  std::size_t blockBytes = 0;
  bool has_end_of_track = false;
  bool patchSeen = false;
  bool channelSeen = false;
  uint8_t patch = 0;
  uint8_t channel = 0;
  uint32_t last_tick = 0;
  track_chunk::Parse(bytes, [&](const track_chunk::ParsedEvent& event) {
    ++count;
    last_tick = event.tick;
    if (event.status < 0xF0) {
      // Only the first channel message sets the channel and only the first program change the
      // patch: 0x92 followed by 0xC3 with data 5 gives channel 2 and patch 5.
      if (!channelSeen) channel = event.status & 0x0F;
      channelSeen = true;
      if (!patchSeen && (event.status >> 4) == 0xC) {
        patch = event.data1;
        patchSeen = true;
      }
    } else if (OwnsBlock(event.status)) {
      blockBytes += track_chunk::StoredBlockLength(event);
      if (event.status == 0xFF && event.data1 == track_chunk::kMetaEndOfTrack)
        has_end_of_track = true;
    }
  });
  if (!has_end_of_track) {
    // Makes room for the end of track added after pass two: one record and a block of just the
    // type byte.
    ++count;
    ++blockBytes;
  }

  // From here until event_count_ is set at the end the track counts as empty, so a failing SetSize
  // or allocation leaves no half-filled records behind.
  ReleaseEvents();
  patch_ = 0;
  channel_ = 0;
  SetSize(count * kRecordSize);
  block_arena_ = std::make_unique_for_overwrite<uint8_t[]>(blockBytes);
  block_arena_size_ = blockBytes;

  // Pass two: the same walk, storing each record in place. Fields are set one by one in the
  // record: a EventData built aside and copied in costs a store-forwarding stall per event.
  TrackEvent* next = Events();
  uint8_t* next_block = block_arena_.get();
  auto store = [&](uint32_t tick, uint8_t status, std::size_t block_length) -> TrackEvent& {
    TrackEvent& record = *new (next++) TrackEvent;
    record.tick = static_cast<int32_t>(tick);
    record.data_length = static_cast<uint16_t>(block_length);
    record.event.status = status;
    // An empty block gets no pointer: at the arena's end it would lie outside InBlockArena, and
    // ReleaseEvents could take it for a separate block.
    if (block_length > 0) record.event.data_block = next_block;
    next_block += block_length;
    return record;
  };
  track_chunk::Parse(bytes, [&](const track_chunk::ParsedEvent& event) {
    if (!OwnsBlock(event.status)) {
      TrackEvent& record = store(event.tick, event.status, 0);
      if (event.status < 0xF0) {
        record.event.data1 = event.data1;
        record.event.data2 = event.data2;
      }
      return;
    }
    // Taken before store moves next_block past this block.
    uint8_t* copy = next_block;
    store(event.tick, event.status, track_chunk::StoredBlockLength(event));
    // A meta event FF 03 02 41 42 is stored as the three bytes 03 41 42; a sysex packet is stored
    // without its status or length.
    if (event.status == 0xFF) *copy++ = event.data1;
    if (!event.block.empty()) std::memcpy(copy, event.block.data(), event.block.size());
  });
  if (!has_end_of_track) {
    *next_block = track_chunk::kMetaEndOfTrack;
    store(last_tick, 0xFF, 1);
  }
  event_count_ = static_cast<int32_t>(count);
  patch_ = patch;
  channel_ = channel;
}

void MidiTrackStream::SaveToStream(Stream& stream) const {
  const std::span<const TrackEvent> events(Events(), static_cast<std::size_t>(event_count_));
  track_chunk::CountingOutput counter;
  // The counting pass also raises for a tick that cannot be written, before a byte reaches the
  // stream. A track fresh from InitTrack counts 12 bytes, four per event, and so needs a buffer of
  // 20.
  track_chunk::Encode(events, counter);
  if (counter.length > std::numeric_limits<uint32_t>::max())
    throw MidiTrackStreamError("Track too long for a track chunk");

  // The chunk header and the events in one buffer, written at once.
  const std::size_t total = 8 + counter.length;
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(total);
  std::memcpy(buffer.get(), kTrackId.data(), kTrackId.size());
  // The chunk stores its length most significant byte first, and the length leaves out the 8
  // header bytes.
  const uint32_t length = SwapBytes32(static_cast<uint32_t>(counter.length));
  std::memcpy(buffer.get() + 4, &length, sizeof length);
  track_chunk::BufferOutput output{buffer.get() + 8};
  track_chunk::Encode(events, output);
  stream.WriteBuffer({buffer.get(), total});
}

}  // namespace tremolynx
