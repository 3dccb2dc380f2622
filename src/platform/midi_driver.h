#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/midi_in_device.h"
#include "platform/midi_out_device.h"

namespace tremolynx::platform {

// One source of MIDI devices (the built-in synthesizer, the system's MIDI bus, the virtual
// devices of the tests). The registry numbers the devices of all installed drivers one after
// another; a driver numbers its own from 0 in the order of its lists.
class MidiDriver {
 public:
  virtual ~MidiDriver() = default;

  // Names of the devices as the driver sees them now. The registry asks once.
  virtual std::vector<std::string> ListOutputs() = 0;
  virtual std::vector<std::string> ListInputs() = 0;

  // Open the output device at `index` of the last list; nullptr when it cannot be opened.
  virtual std::unique_ptr<MidiOutDevice> OpenOutput(int index) = 0;
  // Open the input device at `index` of the last list, telling `listener` what it receives
  // (see MidiInDevice); nullptr when it cannot be opened.
  virtual std::unique_ptr<MidiInDevice> OpenInput(int index, MidiInListener* listener) = 0;
};

}  // namespace tremolynx::platform
