#include "playback/midi_iterator.h"

#include <gtest/gtest.h>

#include "playback/track_outputs.h"
#include "support/midi_file_builder.h"
#include "support/virtual_midi_fixture.h"

namespace tremolynx {
namespace {

using Sent = std::vector<platform::VirtualOutput::Bytes>;
using testing::MidiFileBuilder;

class MidiIteratorTest : public VirtualMidiTest {
 protected:
  // Routes `file` to device 0 and attaches a fresh iterator; the device's log starts empty.
  void Attach(MidiFileBuilder& file) {
    track_outputs_.SetFile(&file.Data());
    track_outputs_.SetActive(true);
    iterator_.SetFile(&file.Data());
    iterator_.SetOutputs(&track_outputs_);
    outputs_[0]->Clear();
  }

  TrackOutputs track_outputs_;
  MidiIterator iterator_;
};

TEST_F(MidiIteratorTest, ChasingSendsEverythingButNotesUpToTheTarget) {
  MidiFileBuilder file(96);
  file.Event(0, 10, 0xC0, 5)
      .Event(0, 20, 0x90, 60, 100)
      .Event(0, 500, 0x80, 60, 0)
      .Event(0, 600, 0xE0, 0, 70)
      .Event(0, 999, 0xB0, 7, 80)
      .Event(0, 1000, 0xB0, 10, 20);
  Attach(file);
  iterator_.MoveToTick(1000);
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0xC0, 5, 0}, {0xE0, 0, 70}, {0xB0, 7, 80}}));
  iterator_.MoveToTick(1000);  // no move: nothing new
  EXPECT_EQ(outputs_[0]->MessageCount(), 3u);
  iterator_.MoveToTick(1001);
  EXPECT_EQ(outputs_[0]->Sent().back(), (platform::VirtualOutput::Bytes{0xB0, 10, 20}));
}

TEST_F(MidiIteratorTest, AdvanceSendsNotesTrackByTrackWithoutMergingByTime) {
  MidiFileBuilder file(96, 2);
  file.Event(0, 90, 0x90, 60, 1).Event(0, 100, 0x80, 60, 0).Event(1, 80, 0x91, 70, 2);
  Attach(file);
  iterator_.Advance(700);  // 134 ticks at 500 ms per quarter
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x90, 60, 1}, {0x80, 60, 0}, {0x91, 70, 2}}));
}

// A move in time sends what lies at the tick it reaches, whose time has come; a chase to the same
// tick leaves it for later (above). The next event's tick is what the player sleeps toward.
TEST_F(MidiIteratorTest, AMoveInTimeSendsTheEventsAtTheTickItReaches) {
  MidiFileBuilder file(96, 2);
  file.Event(0, 96, 0x90, 60, 1).Event(0, 97, 0x80, 60, 0).Event(1, 96, 0x91, 70, 2);
  Attach(file);
  iterator_.AdvanceToUs(iterator_.TimeUsOfTick(96) - 1);
  EXPECT_TRUE(outputs_[0]->Sent().empty());
  iterator_.AdvanceToUs(iterator_.TimeUsOfTick(96));
  EXPECT_EQ(iterator_.Tick(), 96);
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x90, 60, 1}, {0x91, 70, 2}}));
  EXPECT_EQ(iterator_.NextEventTick(), 97);
  iterator_.AdvanceToUs(iterator_.TimeUsOfTick(97));
  EXPECT_EQ(iterator_.NextEventTick(), std::nullopt);
  EXPECT_TRUE(iterator_.AtEnd());
}

TEST_F(MidiIteratorTest, EventsAreReportedWithTheirTrackIndex) {
  MidiFileBuilder file(96, 3);
  file.Event(2, 5, 0xB2, 1, 2).Meta(6, 0x01, {'x'});
  Attach(file);
  std::vector<std::pair<int32_t, uint8_t>> reported;
  track_outputs_.on_event = [&](MidiIterator* from, int32_t port, const EventData& data) {
    EXPECT_EQ(from, &iterator_);
    reported.push_back({port, data.status});
  };
  iterator_.MoveToTick(100);
  EXPECT_EQ(reported, (std::vector<std::pair<int32_t, uint8_t>>{{2, 0xB2}}));
}

TEST_F(MidiIteratorTest, AtEndOnceEveryTrackIsSent) {
  MidiFileBuilder file(96, 2);
  file.Event(0, 50, 0xB0, 1, 1).Event(1, 200, 0xB1, 1, 1);
  Attach(file);
  iterator_.MoveToTick(150);
  EXPECT_FALSE(iterator_.AtEnd());
  iterator_.MoveToTick(201);
  EXPECT_TRUE(iterator_.AtEnd());
  iterator_.MoveToTick(0);  // back: rewound
  EXPECT_FALSE(iterator_.AtEnd());

  MidiIterator unattached;
  EXPECT_TRUE(unattached.AtEnd());
}

TEST_F(MidiIteratorTest, MovingBackRewindsAndChasesFromTheStart) {
  MidiFileBuilder file(96);
  file.Event(0, 10, 0xB0, 7, 50).Event(0, 300, 0xB0, 7, 70);
  Attach(file);
  iterator_.MoveToTick(400);
  outputs_[0]->Clear();
  iterator_.MoveToTick(200);
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0xB0, 7, 50}}));
}

TEST_F(MidiIteratorTest, AdvanceNearTheEndOfTheTimeRangeNeverWrapsBack) {
  // At PPQN 1 and the slowest tempo a tick lasts 16.8 s, so this file outlasts 2^31 ms.
  MidiFileBuilder file(1);
  file.Tempo(0, 0xFFFFFF).Event(0, 200000, 0x90, 60, 100);
  Attach(file);
  iterator_.MoveToTime(INT32_MAX - 10);
  const int32_t tick = iterator_.Tick();
  ASSERT_GT(tick, 100000);
  iterator_.Advance(100);
  EXPECT_GE(iterator_.Tick(), tick);
  EXPECT_EQ(iterator_.Time(), INT32_MAX);
}

}  // namespace
}  // namespace tremolynx
