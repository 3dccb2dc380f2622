#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "platform/timer_service.h"

namespace tremolynx::platform {

// Timer services driven by hand: the clock stands still until the test moves it, and timers fire
// on the test's thread when it says so. For tests of anything that plays in time.
//
// Threads: not locked. A test that fires from another thread (see AtNextTimeRead) keeps the two
// threads from using the service at the same time.
class ManualTimerService : public TimerService {
 public:
  uint32_t MinPeriod() const override { return min_period_; }
  uint32_t BeginPeriod(uint32_t period_ms) override;
  uint32_t EndPeriod(uint32_t period_ms) override;
  uint32_t Time() override;
  uint32_t StartPeriodicTimer(uint32_t interval_ms, Callback callback, uintptr_t user) override;
  void StopPeriodicTimer(uint32_t timer_id) override;

  // Test side.
  void SetMinPeriod(uint32_t ms) { min_period_ = ms; }
  void SetNow(uint32_t ms) { now_ = ms; }
  // Makes BeginPeriod or StartPeriodicTimer fail until told otherwise.
  void FailBeginPeriod(bool fail) { fail_begin_ = fail; }
  void FailStartPeriodicTimer(bool fail) { fail_start_ = fail; }
  // Moves the clock by `ms` and fires every timer once for each of its periods that falls due,
  // in time order, with the clock at that period's time.
  void Advance(uint32_t ms);
  // Fires every running timer once, at the current time.
  void Fire();
  // Runs `action` once, the next time the clock is read, before the reading returns: lets a test
  // step in at that point of the code under test, for example to fire a timer from another thread
  // (and join it) while a setter is half done.
  void AtNextTimeRead(std::function<void()> action) { at_next_time_read_ = std::move(action); }

  size_t RunningTimers() const { return timers_.size(); }
  // Periods begun and not yet ended.
  int OpenPeriods() const { return open_periods_; }
  uint32_t LastInterval() const { return last_interval_; }

 private:
  struct Timer {
    uint32_t interval_ms;
    Callback function;
    uintptr_t user;
    uint32_t due;
  };
  void FireOne(uint32_t id);

  uint32_t min_period_ = 1;
  uint32_t now_ = 0;
  bool fail_begin_ = false;
  bool fail_start_ = false;
  int open_periods_ = 0;
  uint32_t last_interval_ = 0;
  uint32_t next_id_ = 1;
  std::map<uint32_t, Timer> timers_;
  std::function<void()> at_next_time_read_;
};

}  // namespace tremolynx::platform
