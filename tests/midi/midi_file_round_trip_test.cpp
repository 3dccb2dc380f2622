// Property: every valid track written and read back gives the same events, and a file read
// and written again gives the same bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "midi/midi_file.h"
#include "midi_bytes.h"
#include "platform/custom_memory_stream.h"

namespace tremolynx {
namespace {

using test::Bytes;

struct Event {
  int32_t tick;
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
  Bytes block;
  bool operator==(const Event&) const = default;
};

std::vector<Event> EventsOf(const MidiTrackStream& track) {
  std::vector<Event> out;
  for (int32_t i = 0; i < track.EventCount(); ++i) {
    const TrackEvent& e = *track.EventAt(i);
    const uint8_t status = e.event.status;
    const bool block = status == 0xF0 || status == 0xF7 || status == 0xFF;
    out.push_back({e.tick, status, block ? uint8_t{0} : e.event.data1,
                   block ? uint8_t{0} : e.event.data2, block ? test::Block(e) : Bytes{}});
  }
  return out;
}

// Fills a track after InitTrack with random events of every kind at non-decreasing ticks.
class RandomTrack {
 public:
  explicit RandomTrack(uint32_t seed) : random_(seed) {}

  void Fill(MidiTrackStream& track) {
    const int count = Pick(0, 300);
    for (int i = 0; i < count; ++i) {
      tick_ += Delta();
      const int kind = Pick(0, 9);
      if (kind < 6) {
        const auto status = static_cast<uint8_t>(0x80 + 0x10 * Pick(0, 6) + Pick(0, 15));
        const uint8_t data2 = kDataByteCounts[status >> 4] == 2 ? Data() : 0;
        track.InsertEvent(tick_, EventData(status, Data(), data2), 0);
      } else if (kind == 6) {
        InsertSysex(track);
      } else if (kind == 7) {
        uint8_t type = static_cast<uint8_t>(Pick(0, 255));
        if (type == 0x2F) type = 0x01;  // one end of track, the last event
        track.InsertMetaEvent(tick_, type, RandomBytes(Pick(0, 1) ? Pick(0, 8) : Pick(0, 400)));
      } else {
        static const uint8_t kSystem[] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF8,
                                          0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE};
        track.InsertEvent(tick_, EventData(kSystem[Pick(0, 12)], 0, 0), 0);
      }
    }
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  uint8_t Data() { return static_cast<uint8_t>(Pick(0, 127)); }
  int32_t Delta() {
    switch (Pick(0, 4)) {
      case 0:
        return 0;
      case 1:
        return Pick(0, 0x7F);
      case 2:
        return Pick(0x80, 0x3FFF);
      case 3:
        return Pick(0x4000, 0x1FFFFF);
      default:
        return Pick(0, 3) == 0 ? Pick(0x200000, 0x400000) : 1;
    }
  }
  Bytes RandomBytes(int count) {
    Bytes out(static_cast<std::size_t>(count));
    for (uint8_t& b : out) b = static_cast<uint8_t>(Pick(0, 255));
    return out;
  }
  // A packet that ends in 0xF7, or a chain of packets of which only the last does.
  void InsertSysex(MidiTrackStream& track) {
    const int packets = Pick(1, 3);
    for (int p = 0; p < packets; ++p) {
      Bytes block = RandomBytes(Pick(0, p == 0 ? 200 : 20));
      for (uint8_t& b : block) b &= 0x7F;
      if (p == packets - 1) block.push_back(0xF7);
      EventData event;
      event.status = p == 0 && Pick(0, 3) != 0 ? 0xF0 : 0xF7;
      event.data_block = new uint8_t[block.size()];
      std::copy(block.begin(), block.end(), event.data_block);
      track.InsertEvent(tick_, event, static_cast<uint16_t>(block.size()));
    }
  }

  std::mt19937 random_;
  int32_t tick_ = 0;
};

TEST(MidiFileRoundTrip, RandomTracksReadBackAsWrittenAndRewriteToTheSameBytes) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    MidiFile written;
    written.NewFile();
    written.SetPPQN(static_cast<int32_t>(seed * 37));
    RandomTrack random(seed);
    const int tracks = static_cast<int>(seed % 4) + 1;
    for (int t = 0; t < tracks; ++t) {
      written.AddTrack(t);
      random.Fill(*written.Tracks(t));
    }
    const Bytes bytes = test::Saved(written);

    MidiFile read;
    CustomMemoryStream stream(bytes);
    read.LoadFromStream(stream);
    ASSERT_EQ(read.TrackCount(), tracks) << seed;
    EXPECT_EQ(read.PPQN(), written.PPQN());
    for (int t = 0; t < tracks; ++t)
      ASSERT_EQ(EventsOf(*read.Tracks(t)), EventsOf(*written.Tracks(t))) << seed << " " << t;
    ASSERT_EQ(test::Saved(read), bytes) << seed;
  }
}

TEST(MidiFileRoundTrip, FileInTheWritersEncodingIsRewrittenByteForByte) {
  const Bytes file =
      test::Cat({test::Text("MThd"),
                 {0, 0, 0, 8, 0, 1, 0, 2, 0x01, 0xE0, 0xAA, 0x55},
                 test::Track({0x00, 0xFF, 0x03, 0x04, 'S',  'o',  'n',  'g',  // track name
                              0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,       // tempo
                              0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
                              0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}),  // largest 4-byte delta
                 test::Track({0x00, 0xC9, 0x10,                            // program change
                              0x00, 0x99, 0x24, 0x64, 0x60, 0x24, 0x00,    // running status
                              0x00, 0xE9, 0x00, 0x40, 0x00, 0xB9, 0x07, 0x7F, 0x81, 0x00, 0x0A,
                              0x40, 0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x00, 0xD9,
                              0x30, 0x00, 0xA9, 0x24, 0x10, 0x00, 0xFF, 0x2F, 0x00})});
  MidiFile data;
  CustomMemoryStream stream(file);
  data.LoadFromStream(stream);
  EXPECT_EQ(data.Tracks(0)->EventAt(3)->tick, 0x0FFFFFFF);
  EXPECT_EQ(test::Saved(data), file);
}

}  // namespace
}  // namespace tremolynx
