#include "platform/fluidsynth/fluid_synth_device.h"

#include <fluidsynth.h>

#include <cstdio>
#include <mutex>

namespace tremolynx::platform {

namespace {

void SilenceFluidSynth() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
      fluid_set_log_function(level, nullptr, nullptr);
  });
}

// Said once per process, however often the device is opened.
void WarnSilent(const char* reason) {
  static std::once_flag once;
  std::call_once(once, [reason] {
    std::fprintf(stderr, "Tremolynx: the built-in synthesizer is silent (%s)\n", reason);
  });
}

}  // namespace

std::unique_ptr<MidiOutDevice> FluidSynthDevice::Open(const std::string& soundFont) {
  SilenceFluidSynth();
  std::unique_ptr<FluidSynthDevice> device(new FluidSynthDevice);
  device->FSettings = new_fluid_settings();
  if (device->FSettings == nullptr) return nullptr;
  device->FSynth = new_fluid_synth(device->FSettings);
  if (device->FSynth == nullptr) return nullptr;
  if (fluid_synth_sfload(device->FSynth, soundFont.c_str(), 1) == FLUID_FAILED) {
    WarnSilent("no sound font");
    return device;  // no sounds: nothing worth an audio device
  }
  device->FAudio = new_fluid_audio_driver(device->FSettings, device->FSynth);
  if (device->FAudio == nullptr) WarnSilent("no audio device");
  return device;
}

FluidSynthDevice::~FluidSynthDevice() {
  // The audio thread reads the synth, so it goes first.
  if (FAudio != nullptr) delete_fluid_audio_driver(FAudio);
  if (FSynth != nullptr) delete_fluid_synth(FSynth);
  if (FSettings != nullptr) delete_fluid_settings(FSettings);
}

void FluidSynthDevice::ShortMessage(uint32_t message) noexcept {
  const int status = static_cast<int>(message & 0xFF);
  const int channel = status & 0x0F;
  const int data1 = static_cast<int>((message >> 8) & 0x7F);
  const int data2 = static_cast<int>((message >> 16) & 0x7F);
  switch (status & 0xF0) {
    case 0x80:
      fluid_synth_noteoff(FSynth, channel, data1);
      break;
    case 0x90:
      fluid_synth_noteon(FSynth, channel, data1, data2);  // velocity 0 releases the note
      break;
    case 0xA0:
      fluid_synth_key_pressure(FSynth, channel, data1, data2);
      break;
    case 0xB0:
      fluid_synth_cc(FSynth, channel, data1, data2);
      break;
    case 0xC0:
      fluid_synth_program_change(FSynth, channel, data1);
      break;
    case 0xD0:
      fluid_synth_channel_pressure(FSynth, channel, data1);
      break;
    case 0xE0:
      fluid_synth_pitch_bend(FSynth, channel, data1 | (data2 << 7));
      break;
    default:
      break;  // system messages mean nothing to the synthesizer
  }
}

void FluidSynthDevice::Reset() noexcept {
  for (int channel = 0; channel < 16; ++channel) fluid_synth_cc(FSynth, channel, 64, 0);
  fluid_synth_all_notes_off(FSynth, -1);
}

}  // namespace tremolynx::platform
