#pragma once

// The seeds and past findings of a fuzz target, fuzz/corpus/<target>/ and
// fuzz/regressions/<target>/, which the tests of the target's layer replay in every build. Needs
// TREMOLYNX_FUZZ_DIR, the fuzz folder, from the test's build.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tremolynx::fuzz {

struct FuzzInput {
  std::filesystem::path path;
  std::string name;  // relative to the fuzz folder: "corpus/<target>/<file>"
  std::vector<uint8_t> bytes;
};

// Every file of both folders; a folder that does not exist has none.
inline std::vector<FuzzInput> FuzzInputs(const std::string& target) {
  const std::filesystem::path root(TREMOLYNX_FUZZ_DIR);
  std::vector<FuzzInput> inputs;
  for (const char* folder : {"corpus", "regressions"}) {
    const std::filesystem::path where = root / folder / target;
    if (!std::filesystem::is_directory(where)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(where)) {
      std::ifstream in(entry.path(), std::ios::binary);
      inputs.push_back({entry.path(), entry.path().lexically_relative(root).generic_string(),
                        std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>())});
    }
  }
  return inputs;
}

}  // namespace tremolynx::fuzz
