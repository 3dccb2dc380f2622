#include "sequence/sequence_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "midi/midi_bytes.h"
#include "midi/midi_file.h"

namespace tremolynx {
namespace {

// One event of a track as read back, meta events with their type and text.
struct ReadEvent {
  int32_t tick;
  uint8_t status;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
  uint8_t meta_type = 0;
  std::string text;

  friend bool operator==(const ReadEvent&, const ReadEvent&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ReadEvent& e) {
    return out << "{" << e.tick << ", " << int(e.status) << ", " << int(e.data1) << ", "
               << int(e.data2) << ", " << int(e.meta_type) << ", \"" << e.text << "\"}";
  }
};

ReadEvent Channel(int32_t tick, uint8_t status, uint8_t data1, uint8_t data2 = 0) {
  return {tick, status, data1, data2, 0, ""};
}
ReadEvent Meta(int32_t tick, uint8_t type, std::string text) {
  return {tick, 0xFF, 0, 0, type, std::move(text)};
}

const std::string kTempo = {0x06, static_cast<char>(0xDD), static_cast<char>(0xD0)};
// What InitTrack puts into every track: MIDI port, empty name; the end of track follows.
const std::vector<ReadEvent> kOpening = {Meta(0, 0x21, ""), Meta(0, 0x03, "")};

// Writes the sequence of `text` with our export and reads the file back with our reader.
class SequenceExport : public ::testing::Test {
 protected:
  std::vector<std::vector<ReadEvent>> SaveAndRead(const std::string& text,
                                                  const std::string& title = "Song") {
    const std::string file = (dir_.path / "song.mid").string();
    SaveToMidiFile(*MidiSequence::CreateFromText(text), title, file);
    data_.SetFileName(file);
    data_.LoadFromFile();
    std::vector<std::vector<ReadEvent>> tracks;
    for (int32_t t = 0; t < data_.TrackCount(); ++t) {
      std::vector<ReadEvent> events;
      MidiTrackStream& track = *data_.Tracks(t);
      for (int32_t i = 0; i < track.EventCount(); ++i) {
        const TrackEvent& e = *track.EventAt(i);
        if (e.event.status != 0xFF) {
          events.push_back(Channel(e.tick, e.event.status, e.event.data1, e.event.data2));
          if (kDataByteCounts[e.event.status >> 4] == 1) events.back().data2 = 0;
        } else {
          const auto* block = e.event.data_block;
          events.push_back(
              Meta(e.tick, block[0],
                   std::string(reinterpret_cast<const char*>(block) + 1, e.data_length - 1u)));
        }
      }
      // Every track ends with its end of track; checked here, left out of the comparisons.
      EXPECT_FALSE(events.empty());
      if (!events.empty()) {
        EXPECT_EQ(events.back().meta_type, 0x2F) << "track " << t;
        events.pop_back();
      }
      tracks.push_back(events);
    }
    return tracks;
  }

  static std::vector<ReadEvent> Opening(std::vector<ReadEvent> more) {
    std::vector<ReadEvent> events = kOpening;
    events.insert(events.end(), more.begin(), more.end());
    return events;
  }

  test::TempDir dir_;
  MidiFile data_;
};

TEST_F(SequenceExport, EmptyTextGivesSeventeenTracksWithTempoAndTitles) {
  const auto tracks = SaveAndRead("");
  EXPECT_EQ(data_.Format(), 1);
  EXPECT_EQ(data_.PPQN(), 180);
  ASSERT_EQ(tracks.size(), 17u);
  EXPECT_EQ(tracks[0],
            Opening({Meta(0, 0x51, kTempo), Meta(1, 0x02, "Song :: Created with Tremolynx"),
                     Meta(2, 0x03, "Song"), Meta(2, 0x01, "Song")}));
  for (std::size_t t = 1; t < tracks.size(); ++t) EXPECT_EQ(tracks[t], kOpening) << "track " << t;
}

TEST_F(SequenceExport, EmptyTitle) {
  const auto tracks = SaveAndRead("", "");
  EXPECT_EQ(tracks[0], Opening({Meta(0, 0x51, kTempo), Meta(1, 0x02, " :: Created with Tremolynx"),
                                Meta(2, 0x03, ""), Meta(2, 0x01, "")}));
}

TEST(SequenceFileTicks, RoundToNearestTickOf2Point5Ms) {
  const std::pair<uint32_t, int32_t> cases[] = {{0, 0},
                                                {1, 0},
                                                {2, 1},
                                                {3, 1},
                                                {4, 2},
                                                {5, 2},
                                                {1000, 400},
                                                {4000, 1600},
                                                {7, 3},
                                                {8, 3},
                                                {0xFFFFFFFF, 1717986918}};
  for (const auto& [ms, ticks] : cases) EXPECT_EQ(SequenceFileTicks(ms), ticks) << ms;
}

TEST_F(SequenceExport, EachKindGoesToItsTrackAtItsTick) {
  const std::string text =
      "0"
      "00000001"
      "00"
      "3C"
      "64"
      "00000000"  // note on, ch 0, 1 ms -> tick 0
      "1"
      "00000005"
      "00"
      "3C"
      "40"
      "00000000"  // note off, ch 0, 5 ms -> tick 2
      "2"
      "000003E8"
      "09"
      "24"
      "7F"
      "000001F4"  // timed note ch 9 at 1000 for 500
      "3"
      "00000003"
      "05"
      "0A"
      "02"
      "00000000"  // program 10 on channel 2, bank 5
      "4"
      "00000002"
      "0F"
      "50"
      "00"
      "00000000"  // volume 80, ch 15
      "5"
      "00000FA0"
      "03"
      "00"
      "00"
      "000003E8"  // loop marker at 4000 back to 1000
      "6"
      "00000004"
      "00"
      "00"
      "00"
      "00011170"  // event marker 70000
      "7"
      "00000000"
      "01"
      "40"
      "7F"
      "00000000"  // controller 64 = 127, ch 1
      "8"
      "00000000"
      "01"
      "00"
      "40"
      "00000000"  // pitch bend centre, ch 1
      "9"
      "00000000"
      "01"
      "00"
      "40"
      "00000000";  // unknown kind: nothing
  const auto tracks = SaveAndRead(text);
  ASSERT_EQ(tracks.size(), 17u);
  EXPECT_EQ(tracks[0],
            Opening({Meta(0, 0x51, kTempo), Meta(1, 0x02, "Song :: Created with Tremolynx"),
                     Meta(2, 0x03, "Song"), Meta(2, 0x01, "Song"), Meta(2, 0x06, "QXE70000"),
                     Meta(1600, 0x06, "QXL1000")}));
  EXPECT_EQ(tracks[1], Opening({Channel(0, 0x90, 60, 100), Channel(2, 0x80, 60, 64)}));
  EXPECT_EQ(tracks[2], Opening({Channel(0, 0xB1, 64, 127), Channel(0, 0xE1, 0, 64)}));
  // Kind 3 goes to the channel in Data2; no bank select.
  EXPECT_EQ(tracks[3], Opening({Channel(1, 0xC2, 10)}));
  EXPECT_EQ(tracks[10], Opening({Channel(400, 0x99, 36, 127), Channel(600, 0x89, 36, 127)}));
  EXPECT_EQ(tracks[16], Opening({Channel(1, 0xBF, 7, 80)}));
  for (const int t : {4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15}) EXPECT_EQ(tracks[t], kOpening) << t;
}

// Order among items of one tick and track is their list order; items in any time order land at
// their ticks; a timed note's end wraps modulo 2^32.
TEST_F(SequenceExport, UnsortedItemsAndWrappingNoteEnd) {
  const std::string text =
      "0"
      "000003E8"
      "00"
      "3E"
      "64"
      "00000000"  // at 1000
      "0"
      "00000000"
      "00"
      "3C"
      "64"
      "00000000"  // at 0
      "0"
      "000003E8"
      "00"
      "3D"
      "64"
      "00000000"  // at 1000, after the first
      "2"
      "00000064"
      "00"
      "40"
      "50"
      "FFFFFF9C";  // at 100, ends at 0 after wrapping
  const auto tracks = SaveAndRead(text);
  EXPECT_EQ(tracks[1],
            Opening({Channel(0, 0x90, 60, 100), Channel(0, 0x80, 64, 80), Channel(40, 0x90, 64, 80),
                     Channel(400, 0x90, 62, 100), Channel(400, 0x90, 61, 100)}));
}

// Beyond 0x0FFFFFFF ticks (about 7.8 days) a delta time no longer fits the four bytes a standard
// file allows: such a sequence is refused, and the file that was there stays as it was.
TEST_F(SequenceExport, ASequenceTooLongForAStandardFileLeavesTheOldFileAlone) {
  const std::string old = dir_.Write("song.mid", test::Bytes(100, 0x55));
  const auto sequence = MidiSequence::CreateFromText(
      "0"
      "FFFFFF9C"
      "00"
      "3C"
      "64"
      "00000000");
  EXPECT_THROW(SaveToMidiFile(*sequence, "t", old), Exception);
  EXPECT_EQ(test::TempDir::Read(old), test::Bytes(100, 0x55));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path), {}), 1);
}

TEST_F(SequenceExport, ItemsOnChannelSixteenOrMoreOrWithoutMidiDataBytesAreSkipped) {
  const std::string text =
      "0"
      "00000000"
      "10"
      "3C"
      "64"
      "00000000"  // channel 16
      "2"
      "00000000"
      "FF"
      "3C"
      "64"
      "00000064"  // channel 255
      "3"
      "00000000"
      "00"
      "0A"
      "10"
      "00000000"  // program change on channel 16 (Data2)
      "3"
      "00000000"
      "20"
      "0A"
      "0F"
      "00000000"  // bank 32 is fine: channel 15
      "7"
      "00000000"
      "0F"
      "01"
      "02"
      "00000000"
      "0"
      "00000000"
      "01"
      "80"
      "64"
      "00000000"  // note 128: no data byte
      "2"
      "00000000"
      "01"
      "3C"
      "FF"
      "00000064";  // velocity 255: neither the note nor its end
  const auto tracks = SaveAndRead(text);
  ASSERT_EQ(tracks.size(), 17u);
  for (int t = 1; t < 16; ++t) EXPECT_EQ(tracks[t], kOpening) << t;
  EXPECT_EQ(tracks[16], Opening({Channel(0, 0xCF, 10), Channel(0, 0xBF, 1, 2)}));
}

TEST_F(SequenceExport, OverwritesAnExistingFile) {
  dir_.Write("song.mid", test::Bytes(100000, 0x55));
  const auto tracks = SaveAndRead("");
  EXPECT_EQ(tracks.size(), 17u);
}

// A track holds at most MaxTrackEvents events: a longer recording on one channel is refused with
// the track's error before any file is made.
TEST_F(SequenceExport, TooManyEventsForOneTrackRaisesAndWritesNothing) {
  MidiSequence sequence;
  for (int i = 0; i < kMaxTrackEvents; ++i)
    sequence.AddItem(sequence_kind::kNoteOn, static_cast<uint32_t>(i), 0, 60, 100);
  const auto file = dir_.path / "long.mid";
  try {
    SaveToMidiFile(sequence, "Long", file.string());
    ADD_FAILURE() << "saved " << kMaxTrackEvents << " events into one track";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), "Size exceeds capacity");
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SequenceExport, UncreatableFileRaises) {
  const auto sequence = MidiSequence::CreateFromText("");
  EXPECT_THROW(SaveToMidiFile(*sequence, "t", (dir_.path / "missing" / "x.mid").string()),
               Exception);
}

}  // namespace
}  // namespace tremolynx
