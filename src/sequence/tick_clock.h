#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tremolynx {

// The millisecond clock of the sequence player and the timed notes, and the one way they sleep
// on it, so that tests can drive time by hand (tests/sequence/manual_tick_clock.h).
//
// Threads: both operations may be called from any thread at any time.
class TickClock {
 public:
  // For WaitUntil: no deadline, only a notification ends the wait.
  static constexpr uint32_t kForever = UINT32_MAX;
  // The longest a waiter with a deadline sleeps between readings: an hour, far within one 32-bit
  // period, so that the difference of two readings it takes in turn never laps the clock.
  static constexpr uint32_t kMaxWaitMs = 3600 * 1000;

  virtual ~TickClock() = default;

  // Milliseconds, wrapping at 32 bits: compare readings only through platform::TicksBetween.
  virtual uint32_t Now() = 0;

  // Blocks on `wake`, releasing `lock` as condition_variable::wait does, until `wake` is
  // notified or `wait_ms` milliseconds have passed since the reading `from`. It may also return
  // early for no reason, so the caller re-checks its state and the clock in a loop.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                         uint32_t from, uint32_t wait_ms) = 0;
};

// The system's monotonic clock (platform::TickCount). A wait ends at the start of the
// millisecond it waits for, not up to a millisecond after it.
TickClock& SystemTickClock();

}  // namespace tremolynx
