/*
 * Checks the byte layout of EventData, its packing into a short message and back, and the helpers
 * for data byte counts and byte order.
 */
#include "midi/event_data.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace tremolynx {
namespace {

TEST(EventData, FieldsFollowStatusAndDataBlockOverlaysThem) {
  EXPECT_EQ(offsetof(EventData, status), 0u);
  EventData event;
  auto* base = reinterpret_cast<unsigned char*>(&event);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&event.data1), base + 1);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&event.data2), base + 2);
  uint8_t block[1] = {};
  event.data_block = block;
  uint8_t* stored = nullptr;
  // Copied out, since a pointer at offset 1 is misaligned for a direct read.
  std::memcpy(&stored, base + 1, sizeof stored);
  EXPECT_EQ(stored, block);
}

TEST(EventData, NoteOnReadsAsPackedShortMessageStatusLowest) {
  const EventData event(0x99, 60, 100);
  EXPECT_EQ(event.ShortMessage(), 0x99u | (60u << 8) | (100u << 16));
  // The top byte is ignored: 0xFF643C99 reads back as 0x99, 60, 100.
  const EventData back = EventData::FromShortMessage(0xFF000000u | event.ShortMessage());
  EXPECT_EQ(back.status, 0x99);
  EXPECT_EQ(back.data1, 60);
  EXPECT_EQ(back.data2, 100);
}

TEST(EventData, DataByteCountsByHighNibble) {
  // Nibbles below 8 are no status, and 0xF has no single length; both count 0.
  const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
  for (int nibble = 0; nibble < 16; ++nibble)
    EXPECT_EQ(kDataByteCounts[static_cast<size_t>(nibble)], expected[nibble]) << nibble;
}

TEST(EventData, SwapBytes32ReadsBigEndianLengths) {
  const unsigned char from_file[4] = {0x00, 0x00, 0x00, 0x06};
  uint32_t raw = 0;
  // A little-endian machine loads these bytes as 0x06000000.
  std::memcpy(&raw, from_file, 4);
  EXPECT_EQ(SwapBytes32(raw), 6u);
  EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
}

}  // namespace
}  // namespace tremolynx
