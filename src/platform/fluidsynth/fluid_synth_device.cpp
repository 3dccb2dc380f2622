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

std::unique_ptr<MidiOutDevice> FluidSynthDevice::Open(const std::string& sound_font) {
  SilenceFluidSynth();
  std::unique_ptr<FluidSynthDevice> device(new FluidSynthDevice);
  device->settings_ = new_fluid_settings();
  if (device->settings_ == nullptr) return nullptr;
  device->synth_ = new_fluid_synth(device->settings_);
  if (device->synth_ == nullptr) return nullptr;
  if (fluid_synth_sfload(device->synth_, sound_font.c_str(), 1) == FLUID_FAILED) {
    WarnSilent("no sound font");
    return device;  // no sounds: nothing worth an audio device
  }
  device->audio_ = new_fluid_audio_driver(device->settings_, device->synth_);
  if (device->audio_ == nullptr) WarnSilent("no audio device");
  return device;
}

FluidSynthDevice::~FluidSynthDevice() {
  // The audio thread reads the synth, so it goes first.
  if (audio_ != nullptr) delete_fluid_audio_driver(audio_);
  if (synth_ != nullptr) delete_fluid_synth(synth_);
  if (settings_ != nullptr) delete_fluid_settings(settings_);
}

void FluidSynthDevice::ShortMessage(uint32_t message) noexcept {
  const int status = static_cast<int>(message & 0xFF);
  const int channel = status & 0x0F;
  const int data1 = static_cast<int>((message >> 8) & 0x7F);
  const int data2 = static_cast<int>((message >> 16) & 0x7F);
  switch (status & 0xF0) {
    case 0x80:
      fluid_synth_noteoff(synth_, channel, data1);
      break;
    case 0x90:
      fluid_synth_noteon(synth_, channel, data1, data2);  // velocity 0 releases the note
      break;
    case 0xA0:
      fluid_synth_key_pressure(synth_, channel, data1, data2);
      break;
    case 0xB0:
      fluid_synth_cc(synth_, channel, data1, data2);
      break;
    case 0xC0:
      fluid_synth_program_change(synth_, channel, data1);
      break;
    case 0xD0:
      fluid_synth_channel_pressure(synth_, channel, data1);
      break;
    case 0xE0:
      fluid_synth_pitch_bend(synth_, channel, data1 | (data2 << 7));
      break;
    default:
      break;  // system messages mean nothing to the synthesizer
  }
}

void FluidSynthDevice::LongMessage(std::span<const uint8_t> bytes) noexcept {
  if (bytes.size() < 2 || bytes.front() != 0xF0 || bytes.back() != 0xF7) return;
  // FluidSynth takes the bytes between F0 and F7; it answers nothing here (no response buffer)
  // and ignores what it does not understand.
  fluid_synth_sysex(synth_, reinterpret_cast<const char*>(bytes.data() + 1),
                    static_cast<int>(bytes.size() - 2), nullptr, nullptr, nullptr, 0);
}

void FluidSynthDevice::Reset() noexcept {
  for (int channel = 0; channel < 16; ++channel) fluid_synth_cc(synth_, channel, 64, 0);
  fluid_synth_all_notes_off(synth_, -1);
}

}  // namespace tremolynx::platform
