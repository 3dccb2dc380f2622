#pragma once

#include <array>
#include <cstdint>

#include "platform/midi_messages.h"

namespace tremolynx {

// Status bytes of the channel messages, channel 0; the channel is added to them.
namespace midi_status {
inline constexpr uint8_t kNoteOff = 0x80;
inline constexpr uint8_t kNoteOn = 0x90;
inline constexpr uint8_t kController = 0xB0;
inline constexpr uint8_t kProgramChange = 0xC0;
inline constexpr uint8_t kPitchBend = 0xE0;
}  // namespace midi_status

// One MIDI event as all MIDI code here passes it around: a status byte followed either by two
// data bytes (channel messages) or by a pointer to the data block of a system-exclusive or meta
// event. Packed, so that Data1 and DataBlock both start at the byte right after Status; the
// first three bytes read like a packed short message (status lowest).
#pragma pack(push, 1)
struct EventData {
  uint8_t status = 0;
  union {
    struct {
      uint8_t data1;
      uint8_t data2;
    };
    uint8_t* data_block;
  };

  EventData() : data_block(nullptr) {}
  EventData(uint8_t status_byte, uint8_t first, uint8_t second)
      : status(status_byte), data_block(nullptr) {
    data1 = first;
    data2 = second;
  }

  // The short message word of a device: Status in bits 0-7, Data1 in 8-15, Data2 in 16-23.
  uint32_t ShortMessage() const { return platform::PackShortMessage(status, data1, data2); }
  static EventData FromShortMessage(uint32_t message) {
    return EventData(static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                     static_cast<uint8_t>(message >> 16));
  }
};
#pragma pack(pop)

static_assert(sizeof(EventData) == 1 + sizeof(uint8_t*));

// Number of data bytes of a message, indexed by the high nibble of its status byte.
inline constexpr std::array<uint8_t, 16> kDataByteCounts = {0, 0, 0, 0, 0, 0, 0, 0,
                                                            2, 2, 2, 2, 1, 1, 2, 0};

// Reverses the byte order of a 32-bit value: the file format stores lengths big-endian.
uint32_t SwapBytes32(uint32_t value);

}  // namespace tremolynx
