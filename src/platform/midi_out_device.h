#pragma once

#include <cstdint>
#include <span>

namespace tremolynx::platform {

// An open MIDI output device as a driver provides it. Closing is destruction. Calls may come
// from any thread, but the owner serialises them (the shared physical port holds a lock around
// every send), so a driver need not be thread-safe against itself.
class MidiOutDevice {
 public:
  virtual ~MidiOutDevice() = default;

  // Sends one short message packed as by PackShortMessage. Must not allocate.
  virtual void ShortMessage(uint32_t message) noexcept = 0;
  // Sends one whole system message as it stands: system exclusive (0xF0 ... 0xF7) or system
  // common / real-time (0xF1 to 0xFF). The caller has checked that it is one whole message. A
  // device that cannot use a kind of message ignores it.
  virtual void LongMessage(std::span<const uint8_t> bytes) noexcept = 0;
  // Silences the device: every note off and sustain released on every channel.
  virtual void Reset() noexcept = 0;
};

}  // namespace tremolynx::platform
