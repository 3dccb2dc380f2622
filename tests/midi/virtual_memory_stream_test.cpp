#include "midi/virtual_memory_stream.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace tremolynx {
namespace {

bool PageResident(const uint8_t* address) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  unsigned char resident = 0;
  void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) / page * page);
  return ::mincore(start, 1, &resident) == 0 && (resident & 1) != 0;
}

struct Growth {
  int32_t capacity;
  int32_t from;
  int64_t to;
  int64_t expected;
};

TEST(VirtualMemoryStream, GrowsByAtLeastTheCommitStepButNeverBeyondCapacity) {
  const Growth cases[] = {
      {4096, 0, 15, 1024},    // small growth rounds up to the commit step
      {500, 0, 15, 500},      // ... but not beyond capacity
      {4096, 0, 2000, 2000},  // a growth above the step is exact
      {4096, 1024, 1030, 2048}, {4096, 3500, 3600, 4096},
      {4096, 2000, 700, 700},  // shrinking is exact
  };
  for (const Growth& c : cases) {
    VirtualMemoryStream stream(c.capacity, c.from);
    EXPECT_EQ(stream.CommitStep(), 1024);
    stream.SetSize(c.to);
    EXPECT_EQ(stream.Size(), c.expected) << c.capacity << " " << c.from << " -> " << c.to;
  }
}

TEST(VirtualMemoryStream, SizeAboveCapacityIsRefusedAndChangesNothing) {
  VirtualMemoryStream stream(3000, 100);
  stream.SetPosition(50);
  try {
    stream.SetSize(3001);
    FAIL() << "no exception";
  } catch (const VirtualMemoryError& e) {
    EXPECT_STREQ(e.what(), "Size exceeds capacity");
  }
  EXPECT_EQ(stream.Size(), 100);
  EXPECT_EQ(stream.Position(), 50);
  EXPECT_THROW(VirtualMemoryStream(10, 11), VirtualMemoryError);
}

TEST(VirtualMemoryStream, MemoryStaysPutReadsZeroAndShrinkingGivesPagesBack) {
  const int32_t page = static_cast<int32_t>(::sysconf(_SC_PAGESIZE));
  VirtualMemoryStream stream(16 * page, 0);
  uint8_t* const memory = stream.Memory();
  stream.SetSize(8 * page);
  EXPECT_EQ(stream.Memory(), memory);
  EXPECT_EQ(std::vector<uint8_t>(memory, memory + 8 * page), std::vector<uint8_t>(8 * page, 0));
  std::memset(memory, 0xAB, 8 * page);
  ASSERT_TRUE(PageResident(memory + 5 * page));

  stream.SetPosition(7);
  stream.SetSize(page + 10);
  EXPECT_EQ(stream.Position(), 7);
  EXPECT_EQ(memory[page + 9], 0xAB);              // below the new size: kept
  EXPECT_FALSE(PageResident(memory + 5 * page));  // whole pages beyond it: given back

  stream.SetSize(8 * page);
  EXPECT_EQ(stream.Memory(), memory);
  EXPECT_EQ(memory[page + 9], 0xAB);
  EXPECT_EQ(memory[page + 10], 0);  // the rest of the kept page reads zero again
  EXPECT_EQ(memory[5 * page], 0);
}

TEST(VirtualMemoryStream, WriteGrowsTheStreamAndAdvancesThePosition) {
  VirtualMemoryStream stream(2048, 0);
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(stream.Write(bytes), 3u);
  EXPECT_EQ(stream.Size(), 1024);
  stream.SetPosition(2046);
  EXPECT_THROW(stream.Write(bytes), VirtualMemoryError);
  EXPECT_EQ(stream.Position(), 2046);
  stream.SetPosition(1);
  uint8_t back[3] = {};
  EXPECT_EQ(stream.Read(back), 3u);
  EXPECT_EQ(back[0], 2);
  EXPECT_EQ(back[1], 3);
  EXPECT_EQ(back[2], 0);
}

TEST(VirtualMemoryStream, ARangeLeftByAFreedStreamReadsAsZeroForTheNext) {
  // Streams that end with little committed hand their range on; whatever they held must not
  // show through, also in pages committed but beyond their size.
  constexpr int32_t kCapacity = 3 * 65536 + 1;
  for (const int64_t used : {int64_t{10}, int64_t{5000}, int64_t{65536}}) {
    {
      VirtualMemoryStream first(kCapacity, 0);
      first.SetSize(used);
      std::memset(first.Memory(), 0xA5, static_cast<std::size_t>(used));
      first.SetSize(used / 2);  // the bytes beyond are cleared, the pages stay
    }
    VirtualMemoryStream next(kCapacity, 0);
    next.SetSize(used + 8192);
    const std::vector<uint8_t> zeros(static_cast<std::size_t>(next.Size()), 0);
    EXPECT_EQ(std::memcmp(next.Memory(), zeros.data(), zeros.size()), 0) << used;
  }
}

}  // namespace
}  // namespace tremolynx
