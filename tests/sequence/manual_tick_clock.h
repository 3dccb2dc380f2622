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
class ManualTickClock : public TickClock {
 public:
  explicit ManualTickClock(uint32_t start = 0) : now_(start) {}

  uint32_t Now() override { return now_.load(); }

  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, uint32_t from,
                 uint32_t wait_ms) override {
    const auto self = std::this_thread::get_id();
    {
      std::lock_guard state(lock_);
      if (wait_ms != kForever && platform::TicksBetween(from, now_.load()) >= wait_ms) return;
      sleepers_[self] = {generation_, wait_ms == kForever
                                          ? std::nullopt
                                          : std::optional<uint32_t>(from + wait_ms)};
    }
    changed_.notify_all();
    wake.wait_for(lock, std::chrono::milliseconds(1));
    std::lock_guard state(lock_);
    sleepers_.erase(self);
  }

  void Set(uint32_t now) {
    std::lock_guard state(lock_);
    now_ = now;
    ++generation_;
  }
  void Advance(uint32_t ms) { Set(now_.load() + ms); }

  // Waits until a thread sleeps in WaitUntil after looking at the clock as it is now, or until
  // `done` holds (the code under test has ended); false after 10 s of real time.
  bool WaitIdle(const std::function<bool()>& done = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock state(lock_);
    while (!IdleLocked()) {
      if (done && done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      changed_.wait_for(state, std::chrono::milliseconds(1));
    }
    return true;
  }

  // The earliest time an idle thread waits for; none while every idle thread waits without end.
  // Looked at once a thread is idle: a sleeper leaves the list for a moment each time it looks at
  // the clock again, and a deadline read in that moment would be missing.
  std::optional<uint32_t> NextDeadline() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock state(lock_);
    while (!IdleLocked() && std::chrono::steady_clock::now() < give_up)
      changed_.wait_for(state, std::chrono::milliseconds(1));
    std::optional<uint32_t> next;
    for (const auto& [thread, sleeper] : sleepers_) {
      if (sleeper.generation != generation_ || !sleeper.deadline) continue;
      if (!next ||
          platform::TicksBetween(now_, *sleeper.deadline) < platform::TicksBetween(now_, *next))
        next = sleeper.deadline;
    }
    return next;
  }

 private:
  struct Sleeper {
    uint64_t generation;
    std::optional<uint32_t> deadline;
  };
  bool IdleLocked() const {
    for (const auto& [thread, sleeper] : sleepers_)
      if (sleeper.generation == generation_) return true;
    return false;
  }

  std::atomic<uint32_t> now_;
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t generation_ = 0;
  std::map<std::thread::id, Sleeper> sleepers_;
};

}  // namespace tremolynx::testing
