#pragma once

#include <cstdint>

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

}  // namespace tremolynx::platform
