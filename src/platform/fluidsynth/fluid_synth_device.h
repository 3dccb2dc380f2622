#pragma once

#include <memory>
#include <string>

#include "platform/midi_out_device.h"

struct _fluid_hashtable_t;
struct _fluid_synth_t;
struct _fluid_audio_driver_t;

namespace tremolynx::platform {

// One running synthesizer. FluidSynth's synth calls are thread-safe, and audio is rendered on
// the audio driver's own thread.
class FluidSynthDevice : public MidiOutDevice {
 public:
  // nullptr only when FluidSynth itself cannot be set up; a missing sound font or audio device
  // gives a silent device.
  static std::unique_ptr<MidiOutDevice> Open(const std::string& sound_font);
  ~FluidSynthDevice() override;

  void ShortMessage(uint32_t message) noexcept override;
  // System exclusive only; the synthesizer has no use for the other system messages.
  void LongMessage(std::span<const uint8_t> bytes) noexcept override;
  void Reset() noexcept override;

 private:
  FluidSynthDevice() = default;

  _fluid_hashtable_t* settings_ = nullptr;
  _fluid_synth_t* synth_ = nullptr;
  _fluid_audio_driver_t* audio_ = nullptr;
};

}  // namespace tremolynx::platform
