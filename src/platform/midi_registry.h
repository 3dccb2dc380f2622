#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/midi_driver.h"
#include "platform/midi_in_device.h"
#include "platform/midi_out.h"

namespace tremolynx::platform {

// The process-wide list of MIDI devices. Output and input devices are numbered across the
// installed drivers in the order they were installed; device -1 (the system's default device)
// is device 0. The lists are taken once, at the first use after Install, and keep their numbers
// until the next Install: devices that appear later are not seen.
//
// Thread-safe; opening may block for as long as the driver takes.
class MidiRegistry {
 public:
  // Longest device name handed out, in bytes, as device capability records hold it.
  static constexpr size_t kMaxNameLength = 31;

  static void Install(std::vector<std::shared_ptr<MidiDriver>> drivers);

  static int OutputCount();
  static int InputCount();
  // The device's product name, at most kMaxNameLength bytes; empty for a number out of range.
  static std::string OutputName(int device);
  static std::string InputName(int device);

  // nullptr when there is no such device or it cannot be opened. What a driver throws while
  // opening passes through unchanged.
  static std::unique_ptr<MidiOut> OpenOutput(int device, MidiOutEvents events = {});
  static std::unique_ptr<MidiInDevice> OpenInput(int device, MidiInListener* listener);
};

}  // namespace tremolynx::platform
