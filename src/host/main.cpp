// Until the movie host is in place, the program checks the machine's MIDI devices: it lists
// them as the system numbers them and plays a short chord on output device 0.
#include <cstdio>
#include <memory>

#include "platform/fluidsynth/fluid_synth_driver.h"
#include "platform/midi_registry.h"
#include "platform/rtmidi/rtmidi_driver.h"
#include "platform/tick_count.h"
#include "ports/midi_input.h"
#include "ports/midi_output_port.h"

using namespace tremolynx;

int main() {
  platform::MidiRegistry::Install({std::make_shared<platform::FluidSynthDriver>(),
                                   std::make_shared<platform::RtMidiDriver>()});

  std::printf("MIDI output devices:\n");
  for (int i = 0; i < platform::MidiRegistry::OutputCount(); ++i)
    std::printf("  %d: %s\n", i, platform::MidiRegistry::OutputName(i).c_str());
  std::printf("MIDI input devices:\n");
  for (int i = 0; i < platform::MidiRegistry::InputCount(); ++i)
    std::printf("  %d: %s\n", i, platform::MidiRegistry::InputName(i).c_str());

  try {
    TMidiOutputPort port;
    port.SetActive(true);
    TMidiInput input;
    for (int i = 0; i < TMidiInput::kPortCount; ++i) input.SetPortEnabled(i, true);
    for (uint8_t note : {60, 64, 67}) port.NoteOn(0, note, 100);
    platform::SleepMs(800);
    port.AllNotesOff();
    std::printf("Played a C major chord on output device 0.\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
