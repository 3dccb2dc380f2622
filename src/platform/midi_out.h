#pragma once

#include <cstdint>
#include <memory>

#include "platform/midi_messages.h"
#include "platform/midi_out_device.h"

namespace tremolynx::platform {

// An open output device with its owner's notification callback: the handle that the rest of the
// system holds. It reports kOutOpened when made and kOutClosed when destroyed, both on the
// calling thread, synchronously.
class MidiOut {
 public:
  MidiOut(std::unique_ptr<MidiOutDevice> device, MidiCallback callback, uintptr_t instance);
  ~MidiOut();
  MidiOut(const MidiOut&) = delete;
  MidiOut& operator=(const MidiOut&) = delete;

  void ShortMessage(uint32_t message) noexcept { device_->ShortMessage(message); }
  void Reset() noexcept { device_->Reset(); }

 private:
  void Notify(uint32_t message);

  std::unique_ptr<MidiOutDevice> device_;
  MidiCallback callback_;
  uintptr_t instance_;
};

}  // namespace tremolynx::platform
