#pragma once

#include <cstdint>
#include <functional>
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

  // Starts telling `on_change`, on a thread of the driver's, whenever its devices may have changed
  // (a port registered or gone, its server gone), until StopWatching. Returns whether the driver
  // can tell now; a driver that cannot (none of its own, no server running) is only noticed by
  // asking for its lists again. Called again while watching, it only says whether it still can.
  virtual bool StartWatching(std::function<void()> on_change) {
    (void)on_change;
    return false;
  }
  // Returns once no call of the watch's `on_change` runs or will run.
  virtual void StopWatching() {}
};

}  // namespace tremolynx::platform
