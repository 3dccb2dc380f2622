#include "platform/virtual/manual_timer_service.h"

#include <utility>
#include <vector>

namespace tremolynx::platform {

uint32_t ManualTimerService::BeginPeriod(uint32_t) {
  if (fail_begin_) return 1;
  ++open_periods_;
  return 0;
}

uint32_t ManualTimerService::EndPeriod(uint32_t) {
  --open_periods_;
  return 0;
}

uint32_t ManualTimerService::Time() {
  // Disarmed before it runs: the action may read the clock itself.
  if (auto action = std::exchange(at_next_time_read_, nullptr)) action();
  return now_;
}

uint32_t ManualTimerService::StartPeriodicTimer(uint32_t interval_ms, Callback callback,
                                                uintptr_t user) {
  if (fail_start_ || callback == nullptr || interval_ms == 0) return 0;
  last_interval_ = interval_ms;
  const uint32_t id = next_id_++;
  timers_[id] = {interval_ms, callback, user, now_ + interval_ms};
  return id;
}

void ManualTimerService::StopPeriodicTimer(uint32_t timer_id) {
  timers_.erase(timer_id);
}

void ManualTimerService::FireOne(uint32_t id) {
  const auto found = timers_.find(id);
  if (found == timers_.end()) return;  // stopped by an earlier callback
  const Timer timer = found->second;
  found->second.due = now_ + timer.interval_ms;
  timer.function(id, timer.user);
}

void ManualTimerService::Advance(uint32_t ms) {
  const uint32_t end = now_ + ms;
  for (;;) {
    // The running timer due first, if any is due by `end` (differences wrap-safe).
    uint32_t next = 0;
    bool found = false;
    for (const auto& [id, timer] : timers_) {
      if (timer.due - now_ > end - now_) continue;
      if (!found || timer.due - now_ < timers_.at(next).due - now_) next = id;
      found = true;
    }
    if (!found) break;
    now_ = timers_.at(next).due;
    FireOne(next);
  }
  now_ = end;
}

void ManualTimerService::Fire() {
  std::vector<uint32_t> ids;
  for (const auto& [id, timer] : timers_) ids.push_back(id);
  for (uint32_t id : ids) FireOne(id);
}

}  // namespace tremolynx::platform
