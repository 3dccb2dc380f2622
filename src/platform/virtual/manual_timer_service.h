#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/timer_service.h"

namespace tremolynx::platform {

// Timer services driven by hand, for tests of anything that plays in time: the clock stands still
// until the test moves it, and timers run on the test's thread when it does, each at its deadline
// with the clock at that deadline.
//
// Threads of their own that sleep in WaitUntil look at the clock again every millisecond of real
// time, so moving it needs no notification. WaitIdle tells the test when such a thread has seen
// the current time and gone back to sleep: only then is "nothing was sent yet" a finding rather
// than a race. NextSleeperDeadline says when that thread wants to wake, so a test can step from one
// due time to the next.
//
// Threads: every method may be called from any thread; callbacks run without the service's lock,
// so they may call it again.
class ManualTimerService : public TimerService {
 public:
  explicit ManualTimerService(uint64_t start_us = 0) : now_(start_us) {}

  uint64_t NowUs() override;
  uint32_t StartTimer(uint64_t deadline_us, Callback callback) override;
  void WakeBy(uint32_t timer_id, uint64_t deadline_us) override;
  void StopTimer(uint32_t timer_id) override;
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 uint64_t deadline_us) override;

  // Test side.
  // Moves the clock by `by`, running every timer that falls due meanwhile at its deadline, in
  // time order, as often as it falls due.
  void Advance(std::chrono::microseconds by);
  // Sets the clock without running anything (sleepers in WaitUntil see it).
  void Set(uint64_t now_us);
  // Runs every timer due at the current time (what a late wake-up finds).
  void RunDue();
  // Makes StartTimer fail until told otherwise.
  void FailStartTimer(bool fail) { fail_start_ = fail; }
  // Runs `action` once, the next time the clock is read, before the reading returns: lets a test
  // step in at that point of the code under test, for example to run a timer from another thread
  // (and join it) while a setter is half done.
  void AtNextTimeRead(std::function<void()> action);

  size_t RunningTimers() const;
  // The earliest deadline among the running timers; none when each waits to be woken.
  std::optional<uint64_t> NextTimerDeadline() const;

  // Waits until a thread sleeps in WaitUntil after looking at the clock as it is now, or until
  // `done` holds; false after 10 s of real time.
  bool WaitIdle(const std::function<bool()>& done = {});
  // The earliest deadline an idle sleeper waits for; none while every one waits without end.
  std::optional<uint64_t> NextSleeperDeadline();

 private:
  struct Timer {
    Callback callback;
    uint64_t deadline;
    // The thread running its callback, if one is.
    std::optional<std::thread::id> running;
  };
  struct Sleeper {
    uint64_t generation;
    std::optional<uint64_t> deadline;
  };
  // Runs the timer due first by `until`, if any, with the clock at its deadline; false if none.
  bool RunFirstDueBy(uint64_t until);
  bool IdleLocked() const;

  std::atomic<uint64_t> now_;
  std::atomic<bool> fail_start_{false};
  mutable std::mutex lock_;
  std::condition_variable changed_;
  uint32_t next_id_ = 1;
  std::map<uint32_t, Timer> timers_;
  std::function<void()> at_next_time_read_;
  uint64_t generation_ = 0;
  std::map<std::thread::id, Sleeper> sleepers_;
};

}  // namespace tremolynx::platform
