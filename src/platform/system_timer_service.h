#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/timer_service.h"

namespace tremolynx::platform {

// TimerService on POSIX threads: each running timer has a thread of its own, sleeping with
// clock_nanosleep to absolute deadlines so that periods do not drift. A period that comes late is
// not made up for with a burst: the next deadline moves on from now. An exception out of a
// callback, or out of the thread itself, is reported through the error sink and never ends the
// process; the timer goes on after a callback that raised.
//
// The threads are kept once their timer ends and serve the next ones, and one is made with the
// service: raising a thread's priority may take the desktop's real-time service a while to answer,
// which a timer started on a new thread would pay with its first periods (the first notes of a
// file). So the service keeps as many threads as timers ever ran at once.
//
// Threads: every method may be called from any thread, StopPeriodicTimer also from the timer's
// own callback.
class SystemTimerService : public TimerService {
 public:
  SystemTimerService();
  ~SystemTimerService() override;

  uint32_t MinPeriod() const override { return 1; }
  uint32_t BeginPeriod(uint32_t) override { return 0; }
  uint32_t EndPeriod(uint32_t) override { return 0; }
  uint32_t Time() override;
  uint32_t StartPeriodicTimer(uint32_t interval_ms, Callback callback, uintptr_t user) override;
  void StopPeriodicTimer(uint32_t timer_id) override;

 private:
  struct Timer;
  struct Worker;

  // Makes a thread that waits for timers; false when the system would not make one.
  bool AddWorkerLocked();
  void WorkerLoop(Worker& worker);

  std::mutex lock_;
  std::condition_variable timer_ended_;
  uint32_t next_id_ = 1;
  std::map<uint32_t, std::shared_ptr<Timer>> timers_;
  // Every thread the service made, idle or running a timer; ended by the destructor.
  std::vector<std::unique_ptr<Worker>> workers_;
  bool stopping_ = false;
};

}  // namespace tremolynx::platform
