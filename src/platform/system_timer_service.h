#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/timer_service.h"

namespace tremolynx::platform {

// TimerService on POSIX threads: each running timer has a thread of its own, which waits on a
// condition variable until the timer's deadline on the monotonic clock (steady_clock, whose waits
// the C library makes on CLOCK_MONOTONIC with an absolute time) or until it is woken early. An
// exception out of a callback, or out of the thread itself, is reported through the error sink
// and never ends the process; the timer then sleeps until it is woken.
//
// The threads are kept once their timer ends and serve the next ones, and there is always one
// idle thread ready: raising a thread's priority may take the desktop's real-time service a while
// to answer, which a timer started on a new thread would pay with its first deadlines (the first
// notes of a file). So the service keeps one more thread than timers ever ran at once.
//
// Threads: every method may be called from any thread, WakeBy and StopTimer also from a timer's
// own callback.
class SystemTimerService : public TimerService {
 public:
  SystemTimerService();
  ~SystemTimerService() override;

  uint64_t NowUs() override;
  uint32_t StartTimer(uint64_t deadline_us, Callback callback) override;
  void WakeBy(uint32_t timer_id, uint64_t deadline_us) override;
  void StopTimer(uint32_t timer_id) override;
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 uint64_t deadline_us) override;

 private:
  struct Timer;
  struct Worker;

  // Makes a thread that waits for timers; false when the system would not make one.
  bool AddWorkerLocked();
  void WorkerLoop(Worker& worker);
  // Runs `timer` until it is stopped; with lock_ held, which it releases around each callback.
  void RunLocked(std::unique_lock<std::mutex>& lock, Timer& timer);

  std::mutex lock_;
  std::condition_variable timer_ended_;
  uint32_t next_id_ = 1;
  std::map<uint32_t, std::shared_ptr<Timer>> timers_;
  // Every thread the service made, idle or running a timer; ended by the destructor.
  std::vector<std::unique_ptr<Worker>> workers_;
  bool stopping_ = false;
};

}  // namespace tremolynx::platform
