#include "platform/tick_count.h"

#include <gtest/gtest.h>

namespace tremolynx::platform {
namespace {

TEST(TickCount, DifferencesSurviveTheWrap) {
  EXPECT_EQ(TicksBetween(0xFFFFFFF0u, 0x00000010u), 0x20u);
  EXPECT_EQ(TicksBetween(100u, 10100u), 10000u);
  // A later tick that wrapped still compares as later than a 10 s limit allows.
  EXPECT_GT(TicksBetween(0xFFFFD8F0u, 0x00000001u), 10000u);
}

TEST(TickCount, IsMonotonicAndSleepWaitsAtLeastTheTime) {
  const uint32_t before = TickCount();
  SleepMs(20);
  const uint32_t after = TickCount();
  EXPECT_GE(TicksBetween(before, after), 20u);
}

}  // namespace
}  // namespace tremolynx::platform
