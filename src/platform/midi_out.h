#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/midi_out_device.h"

namespace tremolynx::platform {

// What the owner of an output device hears about it; either may be empty.
struct MidiOutEvents {
  std::function<void()> on_open;
  std::function<void()> on_close;
};

// An open output device with its owner's events: the handle that the rest of the system holds.
// on_open runs when it is made and on_close when it is destroyed, both on the calling thread,
// synchronously.
class MidiOut {
 public:
  MidiOut(std::unique_ptr<MidiOutDevice> device, MidiOutEvents events);
  ~MidiOut();
  MidiOut(const MidiOut&) = delete;
  MidiOut& operator=(const MidiOut&) = delete;

  void ShortMessage(uint32_t message) noexcept { device_->ShortMessage(message); }
  void LongMessage(std::span<const uint8_t> bytes) noexcept { device_->LongMessage(bytes); }
  void Reset() noexcept { device_->Reset(); }

 private:
  std::unique_ptr<MidiOutDevice> device_;
  MidiOutEvents events_;
};

}  // namespace tremolynx::platform
