#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/midi_in_device.h"

namespace tremolynx::platform {

// An input device that exists only in this process: a test plays messages into it from a thread
// of its own, which then acts as the driver's callback thread. Thread-safe.
class VirtualInput : public std::enable_shared_from_this<VirtualInput> {
 public:
  explicit VirtualInput(std::string name);
  ~VirtualInput();

  const std::string& Name() const { return name_; }

  void SetFailOpen(bool fail);
  bool IsOpen() const;

  // Plays a short message (status in the lowest byte of the packed word) into whoever has the
  // device open; false when nobody has. Blocks while the receiver's listener runs.
  bool Send(uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0);
  // Plays a system-exclusive message, 0xF0 ... 0xF7; false unless the receiver had buffers
  // queued for all of it.
  bool SendSysex(std::span<const uint8_t> bytes);

  // Driver side: nullptr while opening fails or another opener has the device.
  std::unique_ptr<MidiInDevice> Open(MidiInListener* listener);

 private:
  class Opened;
  void Detach(Opened* device);

  const std::string name_;
  // Held while a message is delivered, so that closing waits for a delivery in progress.
  mutable std::mutex lock_;
  bool fail_open_ = false;
  Opened* opened_ = nullptr;
};

}  // namespace tremolynx::platform
