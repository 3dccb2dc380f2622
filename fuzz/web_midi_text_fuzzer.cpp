// Any text, read as a Web MIDI device id, program time and midiSend's bytes.
#include <cstddef>
#include <cstdint>

#include "web_midi_text_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tremolynx::fuzz::CheckWebMidiTextInput({data, size});
  return 0;
}
