#pragma once

#include <memory>
#include <vector>

#include "platform/midi_driver.h"

namespace tremolynx::platform {

// The drivers of the program's MIDI devices, in the order that numbers them: the built-in
// synthesizer (device 0), the ALSA sequencer's ports, then JACK's. Tests that must number devices
// as the program does install these too.
std::vector<std::shared_ptr<MidiDriver>> SystemMidiDrivers();

}  // namespace tremolynx::platform
