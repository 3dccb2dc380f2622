/*
 * Turns chained calls into events of a single MidiFile: Tempo and Signature encode their values
 * and go through Meta, which writes to track 0, while Event names its track.
 */
#include "support/midi_file_builder.h"

namespace tremolynx::testing {

MidiFileBuilder::MidiFileBuilder(int32_t ppqn, int tracks) : data_(std::make_unique<MidiFile>()) {
  data_->NewFile();
  data_->SetPPQN(ppqn);
  for (int i = 0; i < tracks; ++i) data_->AddTrack(i);
}

MidiFileBuilder& MidiFileBuilder::Tempo(int32_t tick, uint32_t microseconds_per_quarter) {
  // The 24-bit value is stored high byte first: 500000 (120 quarters a minute) is 0x07A120 and
  // becomes 07 A1 20. Bits above the 24th are dropped.
  return Meta(tick, 0x51,
              {static_cast<uint8_t>(microseconds_per_quarter >> 16),
               static_cast<uint8_t>(microseconds_per_quarter >> 8),
               static_cast<uint8_t>(microseconds_per_quarter)});
}

MidiFileBuilder& MidiFileBuilder::Signature(int32_t tick, uint8_t numerator,
                                            uint8_t denominator_power) {
  // The denominator is a power of two, so 6 and 3 mean 6/8.
  return Meta(tick, 0x58, {numerator, denominator_power, 24, 8});
}

MidiFileBuilder& MidiFileBuilder::Meta(int32_t tick, uint8_t type, std::vector<uint8_t> data) {
  data_->Tracks(0)->InsertMetaEvent(tick, type, data);
  return *this;
}

MidiFileBuilder& MidiFileBuilder::Event(int track, int32_t tick, uint8_t status, uint8_t data1,
                                        uint8_t data2) {
  data_->Tracks(track)->InsertEvent(tick, EventData(status, data1, data2), 0);
  return *this;
}

// The returned file is a separate object; the builder keeps its own, now named `path`.
std::unique_ptr<MidiFile> MidiFileBuilder::SavedAndLoaded(const std::string& path) {
  data_->SetFileName(path);
  data_->SaveToFile();
  auto loaded = std::make_unique<MidiFile>();
  loaded->SetFileName(path);
  loaded->SetActive(true);
  return loaded;
}

}  // namespace tremolynx::testing
