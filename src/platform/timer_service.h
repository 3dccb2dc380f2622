#pragma once

#include <cstdint>

namespace tremolynx::platform {

// Timer services: a millisecond clock and periodic timers whose callbacks run on a thread of the
// service. The player takes them through this interface, so that tests can drive its clock and
// its periods by hand.
class TimerService {
 public:
  using Callback = void (*)(uint32_t timer_id, uintptr_t user);

  virtual ~TimerService() = default;

  // The shortest period the service offers, in milliseconds.
  virtual uint32_t MinPeriod() const = 0;
  // Raise and lower the system's timer resolution around a running timer; 0 on success.
  virtual uint32_t BeginPeriod(uint32_t period_ms) = 0;
  virtual uint32_t EndPeriod(uint32_t period_ms) = 0;
  // Milliseconds of a monotonic clock, wrapping at 32 bits.
  virtual uint32_t Time() = 0;
  // Calls `callback` every `interval_ms` milliseconds until stopped; returns the timer's id, or 0
  // when no timer could be made.
  virtual uint32_t StartPeriodicTimer(uint32_t interval_ms, Callback callback, uintptr_t user) = 0;
  // Ends the timer. Called from another thread, it returns only once a callback in progress has
  // finished, so the caller may then release what the callback uses. Called from the timer's
  // own callback, it ends the timer after that callback returns.
  virtual void StopPeriodicTimer(uint32_t timer_id) = 0;
};

// The real services: each timer is a thread that sleeps to absolute deadlines on the monotonic
// clock, at raised priority where the system grants it.
TimerService& SystemTimers();

}  // namespace tremolynx::platform
