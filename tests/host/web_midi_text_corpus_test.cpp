/*
 * Replays the stored web_midi_text inputs through the shared check, naming the input in each
 * failure.
 */
#include <gtest/gtest.h>

#include "fuzz_inputs.h"
#include "web_midi_text_check.h"

namespace tremolynx {
namespace {

TEST(WebMidiTextCorpus, SeedsAndPastFindingsAreReadAsWrittenOrRefused) {
  const std::vector<fuzz::FuzzInput> inputs = fuzz::FuzzInputs("web_midi_text");
  for (const fuzz::FuzzInput& input : inputs) {
    SCOPED_TRACE(input.name);
    fuzz::CheckWebMidiTextInput(input.bytes);
  }
  // Without a minimum, an empty list would pass with nothing checked.
  EXPECT_GE(inputs.size(), 10u);
}

}  // namespace
}  // namespace tremolynx
