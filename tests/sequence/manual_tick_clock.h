#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/tick_count.h"
#include "sequence/tick_clock.h"

namespace tremolynx::testing {

// A clock that stands still until the test moves it. Waiting threads look at it again every
// millisecond of real time, so moving it needs no notification. WaitIdle tells the test when a
// thread of the code under test has seen the current time and gone back to sleep: only then is
// "nothing was sent yet" a finding rather than a race. NextDeadline says when that thread wants
// to wake, so a test can step from one due time to the next without walking every millisecond.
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
      FSleepers[self] = {
          FGeneration, waitMs == kForever ? std::nullopt : std::optional<uint32_t>(from + waitMs)};
    }
    FChanged.notify_all();
    wake.wait_for(lock, std::chrono::milliseconds(1));
    std::lock_guard state(FLock);
    FSleepers.erase(self);
  }

  void Set(uint32_t now) {
    std::lock_guard state(FLock);
    FNow = now;
    ++FGeneration;
  }
  void Advance(uint32_t ms) { Set(FNow.load() + ms); }

  // Waits until a thread sleeps in WaitUntil after looking at the clock as it is now, or until
  // `done` holds (the code under test has ended); false after 10 s of real time.
  bool WaitIdle(const std::function<bool()>& done = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock state(FLock);
    while (!IdleLocked()) {
      if (done && done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      FChanged.wait_for(state, std::chrono::milliseconds(1));
    }
    return true;
  }

  // The earliest time an idle thread waits for; none while every idle thread waits without end.
  std::optional<uint32_t> NextDeadline() {
    std::lock_guard state(FLock);
    std::optional<uint32_t> next;
    for (const auto& [thread, sleeper] : FSleepers) {
      if (sleeper.Generation != FGeneration || !sleeper.Deadline) continue;
      if (!next ||
          platform::TicksBetween(FNow, *sleeper.Deadline) < platform::TicksBetween(FNow, *next))
        next = sleeper.Deadline;
    }
    return next;
  }

 private:
  struct Sleeper {
    uint64_t Generation;
    std::optional<uint32_t> Deadline;
  };
  bool IdleLocked() const {
    for (const auto& [thread, sleeper] : FSleepers)
      if (sleeper.Generation == FGeneration) return true;
    return false;
  }

  std::atomic<uint32_t> FNow;
  std::mutex FLock;
  std::condition_variable FChanged;
  uint64_t FGeneration = 0;
  std::map<std::thread::id, Sleeper> FSleepers;
};

}  // namespace tremolynx::testing
