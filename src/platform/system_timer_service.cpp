#include "platform/system_timer_service.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/error_sink.h"
#include "platform/thread_priority.h"

namespace tremolynx::platform {

namespace {

// The longest single sleep: a deadline far ahead is never turned into a time point that the
// clock's type cannot hold; the thread then simply looks again.
constexpr uint64_t kMaxSleepUs = 3600ull * 1000 * 1000;

std::chrono::steady_clock::time_point TimePoint(uint64_t us) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::microseconds(us)));
}

uint64_t ClockUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Sleeps on `wake` until `deadline_us`, `kNever` meaning until notified.
void SleepUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                uint64_t deadline_us) {
  if (deadline_us == TimerService::kNever) {
    wake.wait(lock);
    return;
  }
  const uint64_t now = ClockUs();
  if (deadline_us <= now) return;
  wake.wait_until(lock, TimePoint(std::min(deadline_us, now + kMaxSleepUs)));
}

}  // namespace

struct SystemTimerService::Timer {
  uint32_t id = 0;
  Callback callback;
  // Guarded by the service's lock. While the callback runs, `deadline` collects the wakes made
  // meanwhile, and the earlier of it and what the callback returns is the next deadline.
  uint64_t deadline = kNever;
  bool stopped = false;
  // Set once the thread has let go of the timer: no callback runs any more.
  bool ended = false;
  std::condition_variable wake;
  std::thread::id thread;
};

struct SystemTimerService::Worker {
  std::thread thread;
  std::condition_variable wake;
  // The timer it runs; none while idle. Guarded by the service's lock.
  std::shared_ptr<Timer> timer;
};

SystemTimerService::SystemTimerService() {
  std::lock_guard lock(lock_);
  AddWorkerLocked();
}

SystemTimerService::~SystemTimerService() {
  std::vector<uint32_t> ids;
  {
    std::lock_guard lock(lock_);
    for (const auto& [id, timer] : timers_) ids.push_back(id);
  }
  for (uint32_t id : ids) StopTimer(id);
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    for (const auto& worker : workers_) worker->wake.notify_all();
  }
  for (const auto& worker : workers_) {
    if (worker->thread.get_id() == std::this_thread::get_id())
      worker->thread.detach();  // destroyed from a timer's own callback: it is on its way out
    else
      worker->thread.join();
  }
}

bool SystemTimerService::AddWorkerLocked() {
  auto worker = std::make_unique<Worker>();
  Worker& added = *worker;
  try {
    worker->thread = std::thread(
        [this, &added] { GuardThreadBoundary("timer thread", [&] { WorkerLoop(added); }); });
  } catch (const std::system_error&) {
    return false;
  }
  workers_.push_back(std::move(worker));
  return true;
}

void SystemTimerService::WorkerLoop(Worker& worker) {
  SetCurrentThreadPriority(ThreadPriority::kTimeCritical);
  // Without real-time scheduling the kernel may let a wake-up slip by its default slack of 50 us
  // to group it with others; a timing thread asks for none.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::unique_lock lock(lock_);
  for (;;) {
    worker.wake.wait(lock, [&] { return worker.timer != nullptr || stopping_; });
    if (worker.timer == nullptr) return;
    const std::shared_ptr<Timer> timer = worker.timer;
    timer->thread = std::this_thread::get_id();
    RunLocked(lock, *timer);
    timer->ended = true;
    worker.timer.reset();
    timer_ended_.notify_all();
  }
}

void SystemTimerService::RunLocked(std::unique_lock<std::mutex>& lock, Timer& timer) {
  while (!timer.stopped) {
    const uint64_t now = ClockUs();
    if (timer.deadline > now) {
      SleepUntil(lock, timer.wake, timer.deadline);
      continue;
    }
    timer.deadline = kNever;
    lock.unlock();
    uint64_t next = kNever;
    // A callback that raises is reported, and the timer waits to be woken: its owner still
    // counts on it.
    GuardThreadBoundary("timer callback", [&] { next = timer.callback(now); });
    lock.lock();
    timer.deadline = std::min(timer.deadline, next);
  }
}

uint64_t SystemTimerService::NowUs() {
  return ClockUs();
}

uint32_t SystemTimerService::StartTimer(uint64_t deadline_us, Callback callback) {
  if (!callback) return 0;
  auto timer = std::make_shared<Timer>();
  timer->callback = std::move(callback);
  timer->deadline = deadline_us;
  std::lock_guard lock(lock_);
  Worker* idle = nullptr;
  size_t idle_count = 0;
  for (const auto& worker : workers_) {
    if (worker->timer != nullptr) continue;
    if (idle == nullptr) idle = worker.get();
    ++idle_count;
  }
  if (idle == nullptr) {
    if (!AddWorkerLocked()) return 0;
    idle = workers_.back().get();
    idle_count = 1;
  }
  timer->id = next_id_++;
  if (next_id_ == 0) next_id_ = 1;  // 0 means failure
  timers_.emplace(timer->id, timer);
  idle->timer = timer;
  idle->wake.notify_all();
  // The next timer finds a thread already raised; without one it still gets a new thread then.
  if (idle_count == 1) AddWorkerLocked();
  return timer->id;
}

void SystemTimerService::WakeBy(uint32_t timer_id, uint64_t deadline_us) {
  std::lock_guard lock(lock_);
  const auto found = timers_.find(timer_id);
  if (found == timers_.end()) return;
  Timer& timer = *found->second;
  if (deadline_us >= timer.deadline) return;
  timer.deadline = deadline_us;
  timer.wake.notify_all();
}

void SystemTimerService::StopTimer(uint32_t timer_id) {
  std::unique_lock lock(lock_);
  const auto found = timers_.find(timer_id);
  if (found == timers_.end()) return;
  const std::shared_ptr<Timer> timer = found->second;
  timers_.erase(found);
  timer->stopped = true;
  timer->wake.notify_all();
  // From its own callback the timer ends once the callback returns. From elsewhere this waits
  // out a callback in progress.
  if (timer->thread != std::this_thread::get_id())
    timer_ended_.wait(lock, [&] { return timer->ended; });
}

void SystemTimerService::WaitUntil(std::unique_lock<std::mutex>& lock,
                                   std::condition_variable& wake, uint64_t deadline_us) {
  SleepUntil(lock, wake, deadline_us);
}

TimerService& SystemTimers() {
  static SystemTimerService service;
  return service;
}

}  // namespace tremolynx::platform
