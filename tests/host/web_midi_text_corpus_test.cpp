#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "web_midi_text_check.h"

namespace tremolynx {
namespace {

TEST(WebMidiTextCorpus, SeedsAndPastFindingsAreReadAsWrittenOrRefused) {
  int files = 0;
  for (const char* folder : {"corpus/web_midi_text", "regressions/web_midi_text"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(TREMOLYNX_FUZZ_DIR) / folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
      SCOPED_TRACE(entry.path().string());
      fuzz::CheckWebMidiTextInput(bytes);
      ++files;
    }
  }
  EXPECT_GE(files, 10);
}

}  // namespace
}  // namespace tremolynx
