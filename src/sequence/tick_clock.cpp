#include "sequence/tick_clock.h"

#include <chrono>

#include "platform/tick_count.h"

namespace tremolynx {

namespace {

class TickCountClock final : public TickClock {
 public:
  uint32_t Now() override { return platform::TickCount(); }

  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, uint32_t from,
                 uint32_t wait_ms) override {
    if (wait_ms == kForever) {
      wake.wait(lock);
      return;
    }
    // TickCount is CLOCK_MONOTONIC in whole milliseconds, and so is steady_clock on Linux: the
    // reading `from` + `wait_ms` begins at that whole millisecond of steady_clock. Aiming at it
    // directly wakes the caller as the tick changes, where a relative wait of `wait_ms` from now
    // would land anywhere up to a millisecond late.
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(steady_clock::now());
    const uint32_t passed =
        platform::TicksBetween(from, static_cast<uint32_t>(now.time_since_epoch().count()));
    if (passed >= wait_ms) return;
    wake.wait_until(lock, now + milliseconds(wait_ms - passed));
  }
};

}  // namespace

TickClock& SystemTickClock() {
  static TickCountClock clock;
  return clock;
}

}  // namespace tremolynx
