#include "midi/midi_track_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi_bytes.h"

namespace tremolynx {
namespace {

using test::Block;
using test::Bytes;

// Each event as "tick:name", where meta events are named by their type and channel messages
// by their first data byte.
std::vector<std::string> Listing(const MidiTrackStream& track) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < track.EventCount(); ++i) {
    const TrackEvent& e = *track.EventAt(i);
    std::string name;
    if (e.event.status != 0xFF) {
      name = std::string(1, static_cast<char>(e.event.data1));
    } else if (e.event.data_block[0] == 0x21) {
      name = "port";
    } else if (e.event.data_block[0] == 0x03) {
      name = "name";
    } else if (e.event.data_block[0] == 0x2F) {
      name = "end";
    }
    out.push_back(std::to_string(e.tick) + ":" + name);
  }
  return out;
}

EventData Note(char name) {
  return EventData(0x90, static_cast<uint8_t>(name), 100);
}

using Listed = std::vector<std::string>;

TEST(MidiTrackStream, InitTrackHoldsPortNameAndEndOfTrackAtTickZero) {
  MidiTrackStream track(kMaxTrackEvents);
  track.InitTrack();
  ASSERT_EQ(track.EventCount(), 3);
  const uint8_t types[] = {0x21, 0x03, 0x2F};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(track.EventAt(i)->tick, 0);
    EXPECT_EQ(track.EventAt(i)->event.status, 0xFF);
    EXPECT_EQ(Block(*track.EventAt(i)), Bytes{types[i]});
  }
  EXPECT_EQ(test::Saved(track),
            test::Cat({test::Text("MTrk"),
                       {0, 0, 0, 0x0C, 0, 0xFF, 0x21, 0, 0, 0xFF, 0x03, 0, 0, 0xFF, 0x2F, 0}}));
}

TEST(MidiTrackStream, InsertKeepsInsertionOrderWithinATickAndTheEndOfTrackLast) {
  MidiTrackStream track(kMaxTrackEvents);
  track.InitTrack();
  track.InsertEvent(0, Note('Z'), 0);
  EXPECT_EQ(Listing(track), (Listed{"0:port", "0:name", "0:Z", "0:end"}));

  MidiTrackStream example(kMaxTrackEvents);
  example.InitTrack();
  example.InsertEvent(10, Note('A'), 0);
  example.InsertEvent(10, Note('B'), 0);
  EXPECT_EQ(Listing(example), (Listed{"0:port", "0:name", "10:A", "10:B", "10:end"}));
  example.InsertEvent(5, Note('C'), 0);
  example.InsertEvent(0, Note('D'), 0);
  EXPECT_EQ(Listing(example), (Listed{"0:port", "0:name", "0:D", "5:C", "10:A", "10:B", "10:end"}));
}

TEST(MidiTrackStream, TrackWithoutEndOfTrackRefusesEventsAfterItsLast) {
  MidiTrackStream track(kMaxTrackEvents);
  track.InsertEvent(5, Note('E'), 0);
  track.InsertEvent(5, Note('F'), 0);
  EXPECT_EQ(Listing(track), (Listed{"5:F", "5:E"}));
  try {
    track.InsertEvent(6, Note('G'), 0);
    FAIL() << "no exception";
  } catch (const MidiTrackStreamError& e) {
    EXPECT_STREQ(e.what(), "System error inserting event");
  }
  EXPECT_EQ(Listing(track), (Listed{"5:F", "5:E"}));
}

TEST(MidiTrackStream, FindEventGivesTheLastAtTheTickElseTheFirstLater) {
  MidiTrackStream track(kMaxTrackEvents);
  EXPECT_EQ(track.FindEvent(0), -1);
  // Latest first: without an end of track nothing goes behind the final event.
  for (int32_t tick : {9, 5, 5, 5, 0, 0}) track.InsertEvent(tick, Note('x'), 0);
  const std::pair<int32_t, int32_t> cases[] = {{-1, 0}, {0, 1}, {3, 2},  {5, 4},
                                               {7, 5},  {9, 5}, {10, -1}};
  for (auto [tick, index] : cases) EXPECT_EQ(track.FindEvent(tick), index) << tick;
  EXPECT_EQ(track.EventAt(-1), nullptr);
  EXPECT_EQ(track.EventAt(track.EventCount()), nullptr);
  EXPECT_NE(track.EventAt(track.EventCount() - 1), nullptr);
}

TEST(MidiTrackStream, TakesItsMaximumNumberOfEventsAndRefusesOneMore) {
  MidiTrackStream track(kMaxTrackEvents);
  track.InitTrack();
  for (int32_t tick = 1; track.EventCount() < kMaxTrackEvents; ++tick)
    track.InsertEvent(tick, EventData(0x80, 1, 2), 0);
  const TrackEvent* last = track.EventAt(kMaxTrackEvents - 1);
  const int32_t last_tick = last->tick;
  try {
    track.InsertEvent(last_tick + 1, EventData(0x80, 1, 2), 0);
    FAIL() << "no exception";
  } catch (const VirtualMemoryError& e) {
    EXPECT_STREQ(e.what(), "Size exceeds capacity");
  }
  EXPECT_EQ(track.EventCount(), kMaxTrackEvents);
  EXPECT_EQ(track.EventAt(kMaxTrackEvents - 1), last);  // never moved
  EXPECT_EQ(last->tick, last_tick);                     // a refused event moves nothing
}

TEST(MidiTrackStream, RefusesEventsItCouldNotWrite) {
  MidiTrackStream track(kMaxTrackEvents);
  const std::pair<EventData, uint16_t> cases[] = {
      {EventData(0x45, 1, 2), 0},  // a data byte in place of the status
      {EventData(0xFF, 0, 0), 0},  // a meta event without its type
      {EventData(0xF0, 0, 0), 3},  // a sysex packet without its block
  };
  for (const auto& [event, length] : cases)
    EXPECT_THROW(track.InsertEvent(0, event, length), MidiTrackStreamError) << int{event.status};
  EXPECT_EQ(track.EventCount(), 0);
  Bytes too_long(65535);
  EXPECT_THROW(track.InsertMetaEvent(0, 0x01, too_long), MidiTrackStreamError);
  EXPECT_EQ(track.InsertMetaEvent(0, 0x01, Bytes(65534)).data_length, 65535);
}

TEST(MidiTrackStream, OwnsTheBlocksOfInsertedAndLoadedEvents) {
  // Under the sanitizers, a block freed twice or never is a failure.
  MidiTrackStream track(kMaxTrackEvents);
  const Bytes bytes = test::Track({0, 0xF0, 2, 0x7E, 0xF7, 0, 0xFF, 0x01, 1, 'a'});
  CustomMemoryStream chunk(bytes);
  track.LoadFromStream(chunk);
  EventData sysex;
  sysex.status = 0xF0;
  sysex.data_block = new uint8_t[2]{0x7F, 0xF7};
  track.InsertEvent(0, sysex, 2);
  const uint8_t text[] = {'h', 'i'};
  track.InsertMetaEvent(0, 0x01, text);
  ASSERT_EQ(track.EventCount(), 5);
  EXPECT_EQ(Block(*track.EventAt(3)), (Bytes{0x01, 'h', 'i'}));
  EXPECT_EQ(Block(*track.EventAt(4)), (Bytes{0x2F}));
}

}  // namespace
}  // namespace tremolynx
