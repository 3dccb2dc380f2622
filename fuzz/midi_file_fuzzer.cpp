// Any bytes, read as a standard MIDI file and as a RIFF MIDI file, through memory streams; what
// reads is played on a virtual device and written back.
#include <cstddef>
#include <cstdint>

#include "midi_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tremolynx::fuzz::CheckMidiFileInput({data, size});
  return 0;
}
