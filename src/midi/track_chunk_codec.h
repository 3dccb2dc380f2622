#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "midi/event_data.h"
#include "midi/midi_track_stream.h"
#include "midi/track_event.h"

// The event encoding inside a track chunk of a standard MIDI file, shared by the two passes of
// MidiTrackStream's reader and the two passes of its writer. Templates, so that each pass
// compiles to a tight loop with nothing called per event.
namespace tremolynx::track_chunk {

// Largest data block a TrackEvent can describe.
inline constexpr uint32_t kMaxDataLength = 0xFFFF;
inline constexpr uint8_t kMetaEndOfTrack = 0x2F;

// The reader's MidiTrackStreamError messages.
inline constexpr const char* kErrorInSysex = "Error in Sysex";
inline constexpr const char* kErrorInRunningStatus = "Error in Running Status";
inline constexpr const char* kPastEndOfChunk = "Track event runs past the end of its chunk";
inline constexpr const char* kBlockTooLong = "Sysex or meta event too long";
inline constexpr const char* kQuantityTooLong = "Variable-length quantity longer than four bytes";
inline constexpr const char* kTrackTooLong = "Track longer than 2147483647 ticks";
// The writer's: a tick that no delta time of four bytes can reach from the previous event.
inline constexpr const char* kTickNotWritable = "Event tick cannot be written as a delta time";

// Largest value of a variable-length quantity of four bytes, the longest the format allows.
inline constexpr uint32_t kMaxQuantity = 0x0FFFFFFF;
// Largest tick a stored event can have.
inline constexpr uint32_t kMaxTick = 0x7FFFFFFF;

// One event as the parser meets it. For a meta event Data1 holds the meta type and Block the
// bytes behind the length; for a sysex packet Block holds the packet.
struct ParsedEvent {
  uint32_t tick = 0;
  uint8_t status = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
  std::span<const uint8_t> block;
};

// Bytes a data block takes in a TrackEvent: a meta event's block starts with its type.
inline uint32_t StoredBlockLength(const ParsedEvent& event) {
  return event.status == 0xFF ? static_cast<uint32_t>(event.block.size()) + 1
                              : static_cast<uint32_t>(event.block.size());
}

// Walks the events of one chunk, calling on_event(const ParsedEvent&) for each. Never reads
// outside the chunk; a malformed chunk raises MidiTrackStreamError.
template <typename OnEvent>
void Parse(std::span<const uint8_t> chunk, OnEvent&& on_event) {
  using Checked = std::true_type;
  using Unchecked = std::false_type;
  // Bytes an event reads at most before its data block: a delta time and a length of four bytes
  // each, a status and a meta type. While that many remain, the reads below need no bounds
  // check; the block is checked on its own.
  constexpr std::size_t kLongestHead = 4 + 1 + 1 + 4;

  const uint8_t* const data = chunk.data();
  const std::size_t size = chunk.size();
  std::size_t offset = 0;
  auto byte = [&](auto checked) -> uint8_t {
    if constexpr (decltype(checked)::value) {
      if (offset >= size) throw MidiTrackStreamError(kPastEndOfChunk);
    }
    return data[offset++];
  };
  // At most four bytes, so nothing is shifted out of the 32-bit value.
  auto quantity = [&](auto checked) -> uint32_t {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = byte(checked);
      value = (value << 7) | (b & 0x7Fu);
      if ((b & 0x80) == 0) return value;
    }
    throw MidiTrackStreamError(kQuantityTooLong);
  };
  auto block = [&](uint32_t length) -> std::span<const uint8_t> {
    if (length > size - offset) throw MidiTrackStreamError(kPastEndOfChunk);
    const std::span<const uint8_t> bytes(data + offset, length);
    offset += length;
    return bytes;
  };

  ParsedEvent event;
  // Refused beyond kMaxTick rather than clamped: no playable file gets there, and the signed
  // tick of the stored events and the playback arithmetic on it must never see it wrap. Below
  // kMaxTick plus one delta of at most kMaxQuantity, the sum cannot wrap either.
  uint32_t tick = 0;
  uint8_t running_status = 0;
  bool sysexPending = false;
  auto read_event = [&](auto checked) {
    tick += quantity(checked);
    if (tick > kMaxTick) throw MidiTrackStreamError(kTrackTooLong);
    event.tick = tick;
    event.data1 = 0;
    event.data2 = 0;
    event.block = {};
    const uint8_t b = byte(checked);
    if (sysexPending && b != 0xF7) throw MidiTrackStreamError(kErrorInSysex);
    const bool status_read = (b & 0x80) != 0;
    if (status_read) {
      event.status = b;
    } else {
      if (running_status == 0) throw MidiTrackStreamError(kErrorInRunningStatus);
      event.status = running_status;
      event.data1 = b;
    }

    const uint8_t status = event.status;
    if (status < 0xF0) {
      if (status_read) {
        event.data1 = byte(checked);
        running_status = status;
      }
      if (kDataByteCounts[status >> 4] > 1) event.data2 = byte(checked);
    } else if (status == 0xF0 || status == 0xF7) {
      event.block = block(quantity(checked));
      if (event.block.size() > kMaxDataLength) throw MidiTrackStreamError(kBlockTooLong);
      sysexPending = event.block.empty() || event.block.back() != 0xF7;
    } else if (status == 0xFF) {
      event.data1 = byte(checked);
      event.block = block(quantity(checked));
      if (event.block.size() + 1 > kMaxDataLength) throw MidiTrackStreamError(kBlockTooLong);
    }
    on_event(event);
  };
  while (offset < size) {
    if (size - offset >= kLongestHead) {
      read_event(Unchecked{});
    } else {
      read_event(Checked{});
    }
  }
  // The chunk ends where the continuation packet should stand: the end of track behind it
  // would break the rule above.
  if (sysexPending) throw MidiTrackStreamError(kErrorInSysex);
}

// Bytes of a variable-length quantity: 7 bits per byte, 1 to 5 bytes for 32 bits (the encoder
// writes at most four for a delta time and at most three for a block length).
inline std::size_t QuantityLength(uint32_t value) {
  return 1 + (value >= (1u << 7)) + (value >= (1u << 14)) + (value >= (1u << 21)) +
         (value >= (1u << 28));
}

// Where the encoder puts its bytes: only counted, or stored.
struct CountingOutput {
  std::size_t length = 0;
  void Byte(uint8_t) { ++length; }
  void Bytes(const uint8_t*, std::size_t count) { length += count; }
  void Quantity(uint32_t value) { length += QuantityLength(value); }
};

struct BufferOutput {
  uint8_t* next;
  void Byte(uint8_t b) { *next++ = b; }
  void Bytes(const uint8_t* bytes, std::size_t count) {
    if (count > 0) std::memcpy(next, bytes, count);
    next += count;
  }
  // Most significant group first, bit 7 set in every byte but the last.
  void Quantity(uint32_t value) {
    if (value < 0x80) {
      *next++ = static_cast<uint8_t>(value);
      return;
    }
    for (int shift = 7 * (static_cast<int>(QuantityLength(value)) - 1); shift > 0; shift -= 7)
      *next++ = static_cast<uint8_t>(0x80 | ((value >> shift) & 0x7F));
    *next++ = static_cast<uint8_t>(value & 0x7F);
  }
};

// The events of a track as chunk contents, with running status for channel messages. Raises
// MidiTrackStreamError kTickNotWritable for a tick below 0 or more than kMaxQuantity after the
// previous event: the reader would refuse the file.
template <typename Output>
void Encode(std::span<const TrackEvent> events, Output& out) {
  uint8_t running_status = 0;
  int64_t previous_tick = 0;
  // The records of a large track are mostly cold when it is written: asking for them half a
  // kilobyte ahead keeps the walk from waiting on memory.
  constexpr std::size_t kPrefetchAhead = 32;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i + kPrefetchAhead < events.size()) __builtin_prefetch(&events[i + kPrefetchAhead]);
    const TrackEvent& stored = events[i];
    const int64_t delta = int64_t{stored.tick} - previous_tick;
    if (delta < 0 || delta > kMaxQuantity) throw MidiTrackStreamError(kTickNotWritable);
    out.Quantity(static_cast<uint32_t>(delta));
    previous_tick = stored.tick;
    const EventData& event = stored.event;
    const uint8_t status = event.status;
    if (status < 0xF0) {
      // The reader takes the bytes behind a status byte as data whatever their value, but
      // under running status a first byte with bit 7 set would read as a status.
      if (status != running_status || (event.data1 & 0x80) != 0) out.Byte(status);
      running_status = status;
      out.Byte(event.data1);
      if (kDataByteCounts[status >> 4] == 2) out.Byte(event.data2);
      continue;
    }
    out.Byte(status);
    if (status == 0xFF) {
      out.Byte(event.data_block[0]);
      out.Quantity(stored.data_length - 1u);
      out.Bytes(event.data_block + 1, stored.data_length - 1u);
    } else if (status == 0xF0 || status == 0xF7) {
      out.Quantity(stored.data_length);
      out.Bytes(event.data_block, stored.data_length);
    }
    running_status = 0;
  }
}

}  // namespace tremolynx::track_chunk
