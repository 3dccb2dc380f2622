/*
 * Runs each "sequence_text" fuzz input through the check, with its name traced into failures.
 */
#include <gtest/gtest.h>

#include "fuzz_inputs.h"
#include "sequence_text_check.h"

namespace tremolynx {
namespace {

TEST(SequenceTextCorpus, SeedsAndPastFindingsAreReadOrRefusedCleanly) {
  const std::vector<fuzz::FuzzInput> inputs = fuzz::FuzzInputs("sequence_text");
  for (const fuzz::FuzzInput& input : inputs) {
    SCOPED_TRACE(input.name);
    fuzz::CheckSequenceTextInput(input.bytes);
  }
  // With no inputs the loop would check nothing and pass.
  EXPECT_GE(inputs.size(), 9u);
}

}  // namespace
}  // namespace tremolynx
