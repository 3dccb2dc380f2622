#pragma once

#include <string>

#include "platform/midi_driver.h"

namespace tremolynx::platform {

// The built-in software synthesizer: one output device, General MIDI sounds from the sound font
// Debian installs, audio through FluidSynth's default audio driver. Without an audio device or
// a sound font it still opens and stays silent, and says so once on stderr.
class FluidSynthDriver : public MidiDriver {
 public:
  static constexpr const char* kDeviceName = "Tremolynx Synthesizer";
  static constexpr const char* kDefaultSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";

  explicit FluidSynthDriver(std::string sound_font = kDefaultSoundFont);

  std::vector<std::string> ListOutputs() override;
  std::vector<std::string> ListInputs() override;
  std::unique_ptr<MidiOutDevice> OpenOutput(int index) override;
  std::unique_ptr<MidiInDevice> OpenInput(int index, MidiInListener* listener) override;
  // The synthesizer is always there: there is never anything to tell.
  bool StartWatching(std::function<void()>) override { return true; }

 private:
  std::string sound_font_;
};

}  // namespace tremolynx::platform
