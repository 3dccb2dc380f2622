#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "sequence_text_check.h"

namespace tremolynx {
namespace {

TEST(SequenceTextCorpus, SeedsAndPastFindingsAreReadOrRefusedCleanly) {
  int files = 0;
  for (const char* folder : {"corpus/sequence_text", "regressions/sequence_text"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(TREMOLYNX_FUZZ_DIR) / folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
      SCOPED_TRACE(entry.path().string());
      fuzz::CheckSequenceTextInput(bytes);
      ++files;
    }
  }
  EXPECT_GE(files, 9);
}

}  // namespace
}  // namespace tremolynx
