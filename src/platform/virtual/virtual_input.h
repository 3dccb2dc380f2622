#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/midi_in_device.h"

namespace tremolynx::platform {

// An input device that exists only in this process: a test plays messages into it from a thread
// of its own, which then acts as the driver's callback thread. Several openers may have it open
// at once, as on the system's MIDI bus; each hears every message, in the order they opened it.
// Thread-safe.
class VirtualInput : public std::enable_shared_from_this<VirtualInput> {
 public:
  explicit VirtualInput(std::string name);
  ~VirtualInput();

  const std::string& Name() const { return name_; }

  void SetFailOpen(bool fail);
  bool IsOpen() const;
  // How many openers have it open now.
  size_t OpenerCount() const;

  // Plays a short message (status in the lowest byte of the packed word) into whoever has the
  // device open; false when nobody has. Blocks while the receivers' listeners run.
  bool Send(uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0);
  // Plays a system-exclusive message, 0xF0 ... 0xF7; false unless somebody has the device open
  // and every receiver had buffers queued for all of it.
  bool SendSysex(std::span<const uint8_t> bytes);

  // Driver side: nullptr while opening fails.
  std::unique_ptr<MidiInDevice> Open(MidiInListener* listener);

 private:
  class Opened;
  void Detach(Opened* device);

  const std::string name_;
  // Held while a message is delivered, so that closing waits for a delivery in progress.
  mutable std::mutex lock_;
  bool fail_open_ = false;
  std::vector<Opened*> opened_;
};

}  // namespace tremolynx::platform
