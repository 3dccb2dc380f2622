#pragma once

#include <cstdint>
#include <span>

namespace tremolynx::platform {

// Packs a short message the way devices take it: status in bits 0-7, first data byte in bits
// 8-15, second in bits 16-23.
constexpr uint32_t PackShortMessage(uint8_t status, uint8_t data1, uint8_t data2) {
  return static_cast<uint32_t>(status) | (static_cast<uint32_t>(data1) << 8) |
         (static_cast<uint32_t>(data2) << 16);
}

// Bytes in a short message with this status byte (system exclusive excepted).
constexpr int ShortMessageLength(uint8_t status) {
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;  // program change, channel pressure
  switch (status) {
    case 0xF1:  // time code quarter frame
    case 0xF3:  // song select
      return 2;
    case 0xF2:  // song position
      return 3;
    default:
      return 1;
  }
}

// Status bytes that start no message: 0xF4, 0xF5 and 0xFD are undefined, and 0xF7 only ends a
// system-exclusive message.
constexpr bool IsUndefinedSystemStatus(uint8_t status) {
  return status == 0xF4 || status == 0xF5 || status == 0xF7 || status == 0xFD;
}

// One whole system message, as a device takes it in one piece: system exclusive (0xF0, data
// bytes, 0xF7) or a system common or real-time message with exactly its data bytes.
constexpr bool IsWholeSystemMessage(std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes[0] < 0xF0 || IsUndefinedSystemStatus(bytes[0])) return false;
  if (bytes[0] == 0xF0) {
    if (bytes.size() < 2 || bytes.back() != 0xF7) return false;
    for (size_t i = 1; i + 1 < bytes.size(); ++i)
      if (bytes[i] >= 0x80) return false;
    return true;
  }
  if (bytes.size() != static_cast<size_t>(ShortMessageLength(bytes[0]))) return false;
  for (size_t i = 1; i < bytes.size(); ++i)
    if (bytes[i] >= 0x80) return false;
  return true;
}

// What a device reset means for an external instrument: sustain off and every note off, on every
// channel. `send` takes each message as three bytes.
template <typename Send>
void SendInstrumentReset(Send&& send) {
  for (uint8_t channel = 0; channel < 16; ++channel) {
    const uint8_t status = static_cast<uint8_t>(0xB0 + channel);
    const uint8_t sustain_off[3] = {status, 64, 0};
    const uint8_t all_notes_off[3] = {status, 123, 0};
    send(std::span<const uint8_t>(sustain_off));
    send(std::span<const uint8_t>(all_notes_off));
  }
}

}  // namespace tremolynx::platform
