// Any bytes, read as a sequence's exchange text and written back.
#include <cstddef>
#include <cstdint>

#include "sequence_text_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tremolynx::fuzz::CheckSequenceTextInput({data, size});
  return 0;
}
