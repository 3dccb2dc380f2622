/*
 * Each call makes new driver objects, shared with no earlier call, and reordering the list would
 * renumber the program's MIDI devices.
 */
#include "platform/system_midi_drivers.h"

#include "platform/fluidsynth/fluid_synth_driver.h"
#include "platform/jack/jack_midi_driver.h"
#include "platform/rtmidi/rtmidi_driver.h"

namespace tremolynx::platform {

std::vector<std::shared_ptr<MidiDriver>> SystemMidiDrivers() {
  return {std::make_shared<FluidSynthDriver>(), std::make_shared<RtMidiDriver>(),
          std::make_shared<JackMidiDriver>()};
}

}  // namespace tremolynx::platform
