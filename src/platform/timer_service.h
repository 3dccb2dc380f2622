#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tremolynx::platform {

// The program's one way to keep time: the monotonic clock in microseconds, and deadline timers.
// A timer sleeps to the exact deadline of the next thing due to its owner and runs the owner's
// callback then, which does what is due and says when the next thing is; whoever changes what is
// due wakes it early. The file player, the timed notes and scheduled messages keep time through
// it, the sequence player sleeps on it, and tests put in a clock of their own
// (ManualTimerService) that they move by hand.
class TimerService {
 public:
  // The deadline of a timer with nothing due: it sleeps until it is woken.
  static constexpr uint64_t kNever = UINT64_MAX;
  // Runs once the timer's deadline has come or it has been woken, with the clock's reading then;
  // returns the next deadline, or kNever.
  using Callback = std::function<uint64_t(uint64_t now_us)>;

  virtual ~TimerService() = default;

  // Microseconds of the monotonic clock (CLOCK_MONOTONIC, the clock of std::chrono::steady_clock).
  virtual uint64_t NowUs() = 0;

  // Starts a timer whose callback first runs at `deadline_us`; returns the timer's id, or 0 when
  // no timer could be made.
  virtual uint32_t StartTimer(uint64_t deadline_us, Callback callback) = 0;
  // Brings the timer's deadline forward to `deadline_us` if that is earlier (0: now). Called while
  // the callback runs, it holds against the deadline the callback returns, so that what changed
  // meanwhile is looked at by the next call. Unknown ids are ignored.
  virtual void WakeBy(uint32_t timer_id, uint64_t deadline_us) = 0;
  // Ends the timer. Called from another thread, it returns only once a callback in progress has
  // finished, so the caller may then release what the callback uses. Called from the timer's own
  // callback, it ends the timer after that callback returns.
  virtual void StopTimer(uint32_t timer_id) = 0;

  // For a thread of its own: blocks on `wake`, releasing `lock` as condition_variable::wait does,
  // until `wake` is notified or the clock reaches `deadline_us` (kNever: only a notification). It
  // may also return early for no reason, so the caller re-checks its state and the clock.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                         uint64_t deadline_us) = 0;
};

// The real services: each timer runs on a thread that sleeps to its deadline on the monotonic
// clock, at the timing priority where the system or RealtimeKit grants it.
TimerService& SystemTimers();

}  // namespace tremolynx::platform
