#include "midi/midi_track_stream.h"

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

#include "midi/track_chunk_codec.h"

namespace tremolynx {
namespace {

constexpr int64_t kRecordSize = sizeof(TTrackEvent);
constexpr std::array<uint8_t, 4> kTrackId = {'M', 'T', 'r', 'k'};

bool OwnsBlock(uint8_t status) {
  return status == 0xF0 || status == 0xF7 || status == 0xFF;
}

bool IsEndOfTrack(const TTrackEvent& event) {
  return event.Event.Status == 0xFF && event.DataLength >= 1 &&
         event.Event.DataBlock[0] == track_chunk::kMetaEndOfTrack;
}

int32_t CapacityFor(int32_t maxEvents) {
  const int64_t capacity = static_cast<int64_t>(maxEvents) * kRecordSize;
  if (maxEvents < 0 || capacity > std::numeric_limits<int32_t>::max())
    throw EVirtualMemory("Size exceeds capacity");
  return static_cast<int32_t>(capacity);
}

}  // namespace

TMidiTrackStream::TMidiTrackStream(int32_t maxEvents)
    : TVirtualMemoryStream(CapacityFor(maxEvents), 0) {
}

TMidiTrackStream::~TMidiTrackStream() {
  ReleaseEvents();
}

bool TMidiTrackStream::InBlockArena(const uint8_t* block) const {
  const std::less_equal<const uint8_t*> lessEqual;
  const uint8_t* arena = FBlockArena.get();
  return arena != nullptr && lessEqual(arena, block) &&
         std::less<const uint8_t*>()(block, arena + FBlockArenaSize);
}

void TMidiTrackStream::ReleaseEvents() {
  TTrackEvent* events = Events();
  for (int32_t i = 0; i < FEventCount && FSeparateBlocks > 0; ++i) {
    const TEventData& event = events[i].Event;
    if (OwnsBlock(event.Status) && event.DataBlock != nullptr && !InBlockArena(event.DataBlock)) {
      delete[] event.DataBlock;
      --FSeparateBlocks;
    }
  }
  FSeparateBlocks = 0;
  FEventCount = 0;
  FBlockArena.reset();
  FBlockArenaSize = 0;
}

TTrackEvent* TMidiTrackStream::EventAt(int32_t index) {
  return index >= 0 && index < FEventCount ? Events() + index : nullptr;
}

const TTrackEvent* TMidiTrackStream::EventAt(int32_t index) const {
  return index >= 0 && index < FEventCount ? Events() + index : nullptr;
}

int32_t TMidiTrackStream::FindEvent(int32_t tick) const {
  const TTrackEvent* events = Events();
  // First event later than tick; the one before it is the last event at tick, if any.
  int32_t lo = 0;
  int32_t hi = FEventCount;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (events[mid].Tick <= tick) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo > 0 && events[lo - 1].Tick == tick) return lo - 1;
  return lo < FEventCount ? lo : -1;
}

TTrackEvent& TMidiTrackStream::InsertEvent(int32_t tick, const TEventData& event,
                                           uint16_t dataLength) {
  if (event.Status < 0x80) throw EMidiTrackStream("Invalid event status");
  // The writer reads DataLength bytes of the block, and a meta event's first byte is its type.
  if (OwnsBlock(event.Status) &&
      ((dataLength > 0 && event.DataBlock == nullptr) || (event.Status == 0xFF && dataLength == 0)))
    throw EMidiTrackStream("Invalid event data block");

  // Room first, so that a full track is left exactly as it was.
  const int64_t needed = (static_cast<int64_t>(FEventCount) + 1) * kRecordSize;
  if (Size() < needed) SetSize(needed);

  TTrackEvent* events = Events();
  int32_t index = 0;
  if (FEventCount > 0) {
    TTrackEvent& last = events[FEventCount - 1];
    if (IsEndOfTrack(last) && last.Tick < tick) last.Tick = tick;
    index = FindEvent(tick);
    if (index < 0) throw EMidiTrackStream("System error inserting event");
    if (index < FEventCount - 1 && events[index].Tick == tick) ++index;
  }
  std::memmove(events + index + 1, events + index,
               static_cast<std::size_t>(FEventCount - index) * sizeof(TTrackEvent));
  TTrackEvent* stored = new (events + index) TTrackEvent{tick, dataLength, event};
  ++FEventCount;
  if (OwnsBlock(event.Status) && event.DataBlock != nullptr) ++FSeparateBlocks;
  return *stored;
}

TTrackEvent& TMidiTrackStream::InsertMetaEvent(int32_t tick, uint8_t metaType,
                                               std::span<const uint8_t> data) {
  if (data.size() + 1 > track_chunk::kMaxDataLength)
    throw EMidiTrackStream(track_chunk::kBlockTooLong);
  auto block = std::make_unique_for_overwrite<uint8_t[]>(data.size() + 1);
  block[0] = metaType;
  if (!data.empty()) std::memcpy(block.get() + 1, data.data(), data.size());
  TEventData event;
  event.Status = 0xFF;
  event.DataBlock = block.get();
  TTrackEvent& stored = InsertEvent(tick, event, static_cast<uint16_t>(data.size() + 1));
  block.release();  // owned by the stored event now
  return stored;
}

void TMidiTrackStream::InitTrack() {
  InsertMetaEvent(0, track_chunk::kMetaEndOfTrack, {});
  InsertMetaEvent(0, 0x21, {});
  InsertMetaEvent(0, 0x03, {});
}

void TMidiTrackStream::LoadFromStream(TStream& stream) {
  std::array<uint8_t, 4> id{};
  if (stream.Read(id) != id.size() || id != kTrackId)
    throw EMidiTrackStream("Invalid track start ID");
  std::array<uint8_t, 4> lengthBytes{};
  stream.ReadBuffer(lengthBytes);
  uint32_t length = 0;
  std::memcpy(&length, lengthBytes.data(), sizeof length);
  length = SwapBytes32(length);
  // The length comes from the file: allocate only what the stream really holds. A stream over
  // memory (a file read whole) is parsed in place.
  if (length > stream.Remaining()) throw EReadError("Stream read error");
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
  bool hasEndOfTrack = false;
  bool patchSeen = false;
  bool channelSeen = false;
  uint8_t patch = 0;
  uint8_t channel = 0;
  uint32_t lastTick = 0;
  track_chunk::Parse(bytes, [&](const track_chunk::ParsedEvent& event) {
    ++count;
    lastTick = event.Tick;
    if (event.Status < 0xF0) {
      if (!channelSeen) channel = event.Status & 0x0F;
      channelSeen = true;
      if (!patchSeen && (event.Status >> 4) == 0xC) {
        patch = event.Data1;
        patchSeen = true;
      }
    } else if (OwnsBlock(event.Status)) {
      blockBytes += track_chunk::StoredBlockLength(event);
      if (event.Status == 0xFF && event.Data1 == track_chunk::kMetaEndOfTrack) hasEndOfTrack = true;
    }
  });
  if (!hasEndOfTrack) {
    ++count;
    ++blockBytes;
  }

  ReleaseEvents();
  FPatch = 0;
  FChannel = 0;
  SetSize(count * kRecordSize);
  FBlockArena = std::make_unique_for_overwrite<uint8_t[]>(blockBytes);
  FBlockArenaSize = blockBytes;

  // Pass two: the same walk, storing each record in place. Fields are set one by one in the
  // record: a TEventData built aside and copied in costs a store-forwarding stall per event.
  TTrackEvent* next = Events();
  uint8_t* nextBlock = FBlockArena.get();
  auto store = [&](uint32_t tick, uint8_t status, std::size_t blockLength) -> TTrackEvent& {
    TTrackEvent& record = *new (next++) TTrackEvent;
    record.Tick = static_cast<int32_t>(tick);
    record.DataLength = static_cast<uint16_t>(blockLength);
    record.Event.Status = status;
    if (blockLength > 0) record.Event.DataBlock = nextBlock;
    nextBlock += blockLength;
    return record;
  };
  track_chunk::Parse(bytes, [&](const track_chunk::ParsedEvent& event) {
    if (!OwnsBlock(event.Status)) {
      TTrackEvent& record = store(event.Tick, event.Status, 0);
      if (event.Status < 0xF0) {
        record.Event.Data1 = event.Data1;
        record.Event.Data2 = event.Data2;
      }
      return;
    }
    uint8_t* copy = nextBlock;
    store(event.Tick, event.Status, track_chunk::StoredBlockLength(event));
    if (event.Status == 0xFF) *copy++ = event.Data1;
    if (!event.Block.empty()) std::memcpy(copy, event.Block.data(), event.Block.size());
  });
  if (!hasEndOfTrack) {
    *nextBlock = track_chunk::kMetaEndOfTrack;
    store(lastTick, 0xFF, 1);
  }
  FEventCount = static_cast<int32_t>(count);
  FPatch = patch;
  FChannel = channel;
}

void TMidiTrackStream::SaveToStream(TStream& stream) const {
  const std::span<const TTrackEvent> events(Events(), static_cast<std::size_t>(FEventCount));
  track_chunk::CountingOutput counter;
  track_chunk::Encode(events, counter);
  if (counter.Length > std::numeric_limits<uint32_t>::max())
    throw EMidiTrackStream("Track too long for a track chunk");

  // The chunk header and the events in one buffer, written at once.
  const std::size_t total = 8 + counter.Length;
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(total);
  std::memcpy(buffer.get(), kTrackId.data(), kTrackId.size());
  const uint32_t length = SwapBytes32(static_cast<uint32_t>(counter.Length));
  std::memcpy(buffer.get() + 4, &length, sizeof length);
  track_chunk::BufferOutput output{buffer.get() + 8};
  track_chunk::Encode(events, output);
  stream.WriteBuffer({buffer.get(), total});
}

}  // namespace tremolynx
