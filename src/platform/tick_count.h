#pragma once

#include <cstdint>

namespace tremolynx::platform {

// Milliseconds of the monotonic clock, truncated to 32 bits: the counter wraps after about
// 49.7 days, so compare tick counts only through TicksBetween.
uint32_t TickCount();

// Milliseconds from `earlier` to `later`, correct across one wrap of the counter because the
// subtraction is done in unsigned 32-bit arithmetic.
constexpr uint32_t TicksBetween(uint32_t earlier, uint32_t later) {
  return later - earlier;
}

// Blocks the calling thread for at least `milliseconds`.
void SleepMs(uint32_t milliseconds);

}  // namespace tremolynx::platform
