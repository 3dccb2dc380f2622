#pragma once

#include <cstdint>

namespace tremolynx::platform {

// Message codes that MIDI devices pass to their owners' callbacks. The values are those of the
// classic multimedia MIDI services, so logs and traces read the same on every platform.
namespace midi_message {
// Output device notifications.
inline constexpr uint32_t kOutOpened = 0x3C7;
inline constexpr uint32_t kOutClosed = 0x3C8;
inline constexpr uint32_t kOutLongDone = 0x3C9;
// Input device messages. For kInData, param1 is the packed short message (status in the lowest
// byte) and param2 the milliseconds since the device was started; for kInLongData and
// kInLongError, param1 is the MidiHeader* handed back.
inline constexpr uint32_t kInOpened = 0x3C1;
inline constexpr uint32_t kInClosed = 0x3C2;
inline constexpr uint32_t kInData = 0x3C3;
inline constexpr uint32_t kInLongData = 0x3C4;
inline constexpr uint32_t kInError = 0x3C5;
inline constexpr uint32_t kInLongError = 0x3C6;
}  // namespace midi_message

// A device's callback: a plain function and an instance value chosen by whoever opened the
// device. Output notifications run on the thread that opens or closes the device; input
// callbacks run on the driver's thread (or on the caller's thread during MidiInDevice::Reset).
using MidiCallback = void (*)(uint32_t message, uintptr_t instance, uintptr_t param1,
                              uintptr_t param2);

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
