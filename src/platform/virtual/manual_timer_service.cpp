/*
 * Keeps a clock that stands still until told to move and runs timer callbacks on the thread that
 * moves it. Advance and RunDue loop over RunFirstDueBy, which picks one timer under lock_, calls
 * it without the lock, then stores its next deadline. Threads in WaitUntil register with the
 * generation of the clock they saw; Set raises the generation, so WaitIdle and NextSleeperDeadline
 * can tell who has seen the new time.
 */
#include "platform/virtual/manual_timer_service.h"

#include <utility>

namespace tremolynx::platform {

uint64_t ManualTimerService::NowUs() {
  std::function<void()> action;
  {
    std::lock_guard lock(lock_);
    action = std::exchange(at_next_time_read_, nullptr);
  }
  // Disarmed before it runs: the action may read the clock itself.
  if (action) action();
  // Read after the action, so a clock the action moved already shows in this reading.
  return now_.load();
}

void ManualTimerService::AtNextTimeRead(std::function<void()> action) {
  std::lock_guard lock(lock_);
  at_next_time_read_ = std::move(action);
}

uint32_t ManualTimerService::StartTimer(uint64_t deadline_us, Callback callback) {
  if (fail_start_ || !callback) return 0;
  std::lock_guard lock(lock_);
  // Ids start at 1, which leaves 0 to mean failure here and no timer found in RunFirstDueBy.
  const uint32_t id = next_id_++;
  timers_[id] = {std::move(callback), deadline_us, std::nullopt};
  return id;
}

void ManualTimerService::WakeBy(uint32_t timer_id, uint64_t deadline_us) {
  std::lock_guard lock(lock_);
  const auto found = timers_.find(timer_id);
  if (found != timers_.end() && deadline_us < found->second.deadline)
    found->second.deadline = deadline_us;
}

void ManualTimerService::StopTimer(uint32_t timer_id) {
  std::unique_lock lock(lock_);
  const auto found = timers_.find(timer_id);
  if (found == timers_.end()) return;
  // As the real service: from another thread, a callback in progress is waited out.
  changed_.wait(lock, [&] {
    // Looked up afresh at each wake-up, since another StopTimer may have erased the entry
    // meanwhile. A callback that stops its own timer passes at once, as it would otherwise wait
    // for itself; RunFirstDueBy then finds no entry and drops the returned deadline.
    const auto timer = timers_.find(timer_id);
    return timer == timers_.end() || !timer->second.running ||
           *timer->second.running == std::this_thread::get_id();
  });
  timers_.erase(timer_id);
  changed_.notify_all();
}

bool ManualTimerService::RunFirstDueBy(uint64_t until) {
  uint32_t id = 0;
  Callback callback;
  uint64_t at = 0;
  {
    std::lock_guard lock(lock_);
    for (const auto& [timer_id, timer] : timers_) {
      if (timer.running || timer.deadline > until) continue;
      // Strictly earlier wins, so among equal deadlines the lowest id runs first.
      if (id == 0 || timer.deadline < at) {
        id = timer_id;
        at = timer.deadline;
      }
    }
    if (id == 0) return false;
    Timer& timer = timers_.at(id);
    // The clock is not turned back for a late timer: at 500, one due at 300 is given 500.
    if (at > now_) now_ = at;
    // Cleared before the callback so that a WakeBy during it survives the minimum below: woken by
    // 0 while the callback returns 9000, the timer is due at 0.
    timer.deadline = kNever;
    timer.running = std::this_thread::get_id();
    // A copy, because the callback may stop its own timer and so erase the stored one while it
    // runs.
    callback = timer.callback;
  }
  const uint64_t next = callback(now_.load());
  std::lock_guard lock(lock_);
  const auto found = timers_.find(id);
  if (found != timers_.end()) {
    found->second.running.reset();
    found->second.deadline = std::min(found->second.deadline, next);
  }
  changed_.notify_all();
  return true;
}

void ManualTimerService::Advance(std::chrono::microseconds by) {
  const uint64_t end = now_.load() + static_cast<uint64_t>(by.count());
  // From 0 by 1000, a timer due at 300 that asks for 300 more each time runs at 300, 600 and 900.
  // The loop ends only once the callbacks return deadlines past the end.
  while (RunFirstDueBy(end)) {
  }
  Set(end);
}

void ManualTimerService::RunDue() {
  const uint64_t now = now_.load();
  while (RunFirstDueBy(now)) {
  }
}

void ManualTimerService::Set(uint64_t now_us) {
  std::lock_guard lock(lock_);
  now_ = now_us;
  ++generation_;
}

size_t ManualTimerService::RunningTimers() const {
  std::lock_guard lock(lock_);
  return timers_.size();
}

std::optional<uint64_t> ManualTimerService::NextTimerDeadline() const {
  std::lock_guard lock(lock_);
  std::optional<uint64_t> next;
  for (const auto& [id, timer] : timers_)
    if (timer.deadline != kNever && (!next || timer.deadline < *next)) next = timer.deadline;
  return next;
}

void ManualTimerService::WaitUntil(std::unique_lock<std::mutex>& lock,
                                   std::condition_variable& wake, uint64_t deadline_us) {
  const auto self = std::this_thread::get_id();
  {
    std::lock_guard state(lock_);
    if (deadline_us != kNever && now_.load() >= deadline_us) return;
    // Stored under the same lock as the clock check, so Set cannot slip in between and leave a
    // sleeper marked with a time it has not seen.
    sleepers_[self] = {generation_,
                       deadline_us == kNever ? std::nullopt : std::optional<uint64_t>(deadline_us)};
  }
  changed_.notify_all();
  wake.wait_for(lock, std::chrono::milliseconds(1));
  std::lock_guard state(lock_);
  sleepers_.erase(self);
}

bool ManualTimerService::IdleLocked() const {
  for (const auto& [thread, sleeper] : sleepers_)
    if (sleeper.generation == generation_) return true;
  return false;
}

bool ManualTimerService::WaitIdle(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::unique_lock state(lock_);
  while (!IdleLocked()) {
    // Runs with lock_ held, so the condition must not call back into this service.
    if (done && done()) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    changed_.wait_for(state, std::chrono::milliseconds(1));
  }
  return true;
}

std::optional<uint64_t> ManualTimerService::NextSleeperDeadline() {
  // Looked at once a sleeper is idle: it leaves the list for a moment each time it looks at the
  // clock again, and a deadline read in that moment would be missing.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::unique_lock state(lock_);
  while (!IdleLocked() && std::chrono::steady_clock::now() < give_up)
    changed_.wait_for(state, std::chrono::milliseconds(1));
  std::optional<uint64_t> next;
  for (const auto& [thread, sleeper] : sleepers_) {
    // A sleeper of an older generation has yet to look at the new time, so its deadline may be out
    // of date.
    if (sleeper.generation != generation_ || !sleeper.deadline) continue;
    if (!next || *sleeper.deadline < *next) next = sleeper.deadline;
  }
  return next;
}

}  // namespace tremolynx::platform
