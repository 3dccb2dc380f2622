// Replays the fuzzer's seeds and every input it has found a fault with, as files read from disk
// and through the fuzzer's own check, so that a mended fault stays mended in every build and a
// valid file that starts being refused (or a bad one accepted) is noticed.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_inputs.h"
#include "midi/midi_file.h"
#include "midi_file_check.h"

namespace tremolynx {
namespace {

// Every fixture under fuzz/ with what reading it from disk must give: "" for a file that is
// read, else the message it is refused with. A new finding is added here with its outcome.
const std::map<std::string, std::string> kFixtures = {
    {"corpus/midi_file/extra_header.mid", ""},
    {"corpus/midi_file/format0.mid", ""},
    {"corpus/midi_file/format1.mid", ""},
    {"corpus/midi_file/no_end_of_track.mid", ""},
    {"corpus/midi_file/song.rmi", ""},
    {"regressions/midi_file/chunk_ends_in_sysex.mid", "Error in Sysex"},
    {"regressions/midi_file/data_byte_with_bit_7.mid", ""},
    {"regressions/midi_file/five_byte_delta_before_tempo.mid",
     "Variable-length quantity longer than four bytes"},
    {"regressions/midi_file/tick_beyond_2_31_before_tempo.mid",
     "Track longer than 2147483647 ticks"},
};

std::string OutcomeOfReading(const std::string& path) {
  MidiFile data;
  data.SetFileName(path);
  try {
    data.SetActive(true);
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

TEST(MidiFileCorpus, EveryFixtureIsReadOrRefusedAsItsTableSays) {
  std::set<std::string> seen;
  for (const fuzz::FuzzInput& input : fuzz::FuzzInputs("midi_file")) {
    SCOPED_TRACE(input.name);
    seen.insert(input.name);
    const auto expected = kFixtures.find(input.name);
    if (expected == kFixtures.end()) {
      ADD_FAILURE() << "not in the table of fixtures";
      continue;
    }
    EXPECT_EQ(OutcomeOfReading(input.path.string()), expected->second);
    fuzz::CheckMidiFileInput(input.bytes);
  }
  for (const auto& [name, outcome] : kFixtures)
    EXPECT_TRUE(seen.count(name)) << name << " is missing";
}

}  // namespace
}  // namespace tremolynx
