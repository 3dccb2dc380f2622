#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/timer_service.h"

namespace tremolynx::platform {

// TimerService on POSIX threads: one thread per running timer, sleeping with clock_nanosleep to
// absolute deadlines so that periods do not drift. A period that comes late is not made up for
// with a burst: the next deadline moves on from now. An exception out of a callback, or out of
// the thread itself, is reported through the error sink and never ends the process; the timer
// goes on after a callback that raised.
//
// Threads: every method may be called from any thread, KillEvent also from the timer's own
// callback.
class SystemTimerService : public TimerService {
 public:
  SystemTimerService();
  ~SystemTimerService() override;

  uint32_t MinPeriod() const override { return 1; }
  uint32_t BeginPeriod(uint32_t) override { return 0; }
  uint32_t EndPeriod(uint32_t) override { return 0; }
  uint32_t Time() override;
  uint32_t SetEvent(uint32_t delay_ms, Callback callback, uintptr_t user) override;
  void KillEvent(uint32_t timer_id) override;

 private:
  struct Timer;

  std::mutex lock_;
  uint32_t next_id_ = 1;
  std::map<uint32_t, std::shared_ptr<Timer>> timers_;
};

}  // namespace tremolynx::platform
