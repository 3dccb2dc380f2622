#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "platform/tick_count.h"
#include "sequence/tick_clock.h"

namespace tremolynx::testing {

// A clock that stands still until the test moves it. Waiting threads look at it again every
// millisecond of real time, so moving it needs no notification. WaitIdle tells the test when the
// code under test has seen the current time and gone back to sleep: only then is "nothing was
// sent yet" a finding rather than a race.
class ManualTickClock : public TTickClock {
 public:
  explicit ManualTickClock(uint32_t start = 0) : FNow(start) {}

  uint32_t Now() override { return FNow.load(); }

  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, uint32_t from,
                 uint32_t waitMs) override {
    const auto self = std::this_thread::get_id();
    {
      std::lock_guard state(FLock);
      if (waitMs != kForever && platform::TicksBetween(from, FNow.load()) >= waitMs) return;
      FIdleAt[self] = FGeneration;
    }
    FChanged.notify_all();
    wake.wait_for(lock, std::chrono::milliseconds(1));
    std::lock_guard state(FLock);
    FIdleAt.erase(self);
  }

  void Set(uint32_t now) {
    std::lock_guard state(FLock);
    FNow = now;
    ++FGeneration;
  }
  void Advance(uint32_t ms) { Set(FNow.load() + ms); }

  // Waits until `threads` threads sleep in WaitUntil after looking at the clock as it is now;
  // false after 10 s of real time.
  bool WaitIdle(size_t threads = 1) {
    std::unique_lock state(FLock);
    return FChanged.wait_for(state, std::chrono::seconds(10), [&] {
      size_t idle = 0;
      for (const auto& [thread, generation] : FIdleAt) idle += generation == FGeneration;
      return idle >= threads;
    });
  }

 private:
  std::atomic<uint32_t> FNow;
  std::mutex FLock;
  std::condition_variable FChanged;
  uint64_t FGeneration = 0;
  std::map<std::thread::id, uint64_t> FIdleAt;
};

}  // namespace tremolynx::testing
