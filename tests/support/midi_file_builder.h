#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/midi_file.h"

namespace tremolynx::testing {

// Builds a MIDI file in memory, event by event, for playback tests. Tracks are made as the
// program makes them (a port, a name and the end of track at tick 0, the end moving on as events
// are added).
class MidiFileBuilder {
 public:
  explicit MidiFileBuilder(int32_t ppqn = 96, int tracks = 1);

  MidiFileBuilder& Tempo(int32_t tick, uint32_t microseconds_per_quarter);
  MidiFileBuilder& Signature(int32_t tick, uint8_t numerator, uint8_t denominator_power);
  // A meta event on track 0 with raw data, for malformed ones.
  MidiFileBuilder& Meta(int32_t tick, uint8_t type, std::vector<uint8_t> data);
  MidiFileBuilder& Event(int track, int32_t tick, uint8_t status, uint8_t data1, uint8_t data2 = 0);

  MidiFile& Data() { return *data_; }
  // Saves the file to `path` and reads it back as the program would.
  std::unique_ptr<MidiFile> SavedAndLoaded(const std::string& path);

 private:
  std::unique_ptr<MidiFile> data_;
};

}  // namespace tremolynx::testing
