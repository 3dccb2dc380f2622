// Replays the fuzzer's seeds and every input it has found a fault with through the fuzzer's
// own check, so that a mended fault stays mended in every build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "midi_file_check.h"

namespace tremolynx {
namespace {

TEST(MidiFileCorpus, SeedsAndPastFindingsAreReadOrRefusedCleanly) {
  int files = 0;
  for (const char* folder : {"corpus/midi_file", "regressions/midi_file"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(TREMOLYNX_FUZZ_DIR) / folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
      SCOPED_TRACE(entry.path().string());
      fuzz::CheckMidiFileInput(bytes);
      ++files;
    }
  }
  EXPECT_GE(files, 7);
}

}  // namespace
}  // namespace tremolynx
