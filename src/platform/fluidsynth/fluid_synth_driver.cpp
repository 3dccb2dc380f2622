/*
 * Offers the synthesizer as a driver with one output and no inputs, and passes the sound font path
 * it stores to the device at opening.
 */
#include "platform/fluidsynth/fluid_synth_driver.h"

#include <utility>

#include "platform/fluidsynth/fluid_synth_device.h"

namespace tremolynx::platform {

FluidSynthDriver::FluidSynthDriver(std::string sound_font) : sound_font_(std::move(sound_font)) {
}

std::vector<std::string> FluidSynthDriver::ListOutputs() {
  return {kDeviceName};
}

std::vector<std::string> FluidSynthDriver::ListInputs() {
  return {};
}

std::unique_ptr<MidiOutDevice> FluidSynthDriver::OpenOutput(int index) {
  // Index 0 is the sole entry of ListOutputs. Each successful open yields a separate synthesizer.
  if (index != 0) return nullptr;
  return FluidSynthDevice::Open(sound_font_);
}

std::unique_ptr<MidiInDevice> FluidSynthDriver::OpenInput(int, MidiInListener*) {
  return nullptr;
}

}  // namespace tremolynx::platform
