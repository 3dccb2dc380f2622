#include "platform/system_timer_service.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/error_sink.h"
#include "platform/thread_priority.h"
#include "platform/tick_count.h"

namespace tremolynx::platform {

namespace {

constexpr long kNanosPerSecond = 1000000000L;

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

void AddMs(timespec& time, uint32_t ms) {
  time.tv_sec += ms / 1000;
  time.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (time.tv_nsec >= kNanosPerSecond) {
    time.tv_sec += 1;
    time.tv_nsec -= kNanosPerSecond;
  }
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

struct SystemTimerService::Timer {
  uint32_t id = 0;
  uint32_t interval_ms = 1;
  Callback function = nullptr;
  uintptr_t user = 0;
  std::atomic<bool> stopped{false};
  // Set under the service's lock once the loop has returned: no callback runs any more.
  bool ended = false;

  void Loop() {
    timespec deadline = Now();
    for (;;) {
      AddMs(deadline, interval_ms);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
      }
      if (stopped.load(std::memory_order_acquire)) return;
      // A callback that raises is reported, and the timer goes on: its owner still counts on it.
      GuardThreadBoundary("timer callback", [&] { function(id, user); });
      if (stopped.load(std::memory_order_acquire)) return;
      const timespec now = Now();
      if (Before(deadline, now)) {
        // Late by more than a period (a loaded machine): start counting again from now.
        timespec next = deadline;
        AddMs(next, interval_ms);
        if (Before(next, now)) deadline = now;
      }
    }
  }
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
  for (uint32_t id : ids) StopPeriodicTimer(id);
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
    worker->thread = std::thread([this, &added] {
      GuardThreadBoundary("timer thread", [&] { WorkerLoop(added); });
    });
  } catch (const std::system_error&) {
    return false;
  }
  workers_.push_back(std::move(worker));
  return true;
}

void SystemTimerService::WorkerLoop(Worker& worker) {
  SetCurrentThreadPriority(ThreadPriority::kTimeCritical);
  std::unique_lock lock(lock_);
  for (;;) {
    worker.wake.wait(lock, [&] { return worker.timer != nullptr || stopping_; });
    if (worker.timer == nullptr) return;
    const std::shared_ptr<Timer> timer = worker.timer;
    lock.unlock();
    // Guarded again, so that a failure of one timer leaves the thread serving the next.
    GuardThreadBoundary("timer thread", [&] { timer->Loop(); });
    lock.lock();
    timer->ended = true;
    worker.timer.reset();
    timer_ended_.notify_all();
  }
}

uint32_t SystemTimerService::Time() {
  return TickCount();
}

uint32_t SystemTimerService::StartPeriodicTimer(uint32_t interval_ms, Callback callback,
                                                uintptr_t user) {
  if (callback == nullptr || interval_ms == 0) return 0;
  auto timer = std::make_shared<Timer>();
  timer->interval_ms = interval_ms;
  timer->function = callback;
  timer->user = user;
  std::lock_guard lock(lock_);
  Worker* idle = nullptr;
  for (const auto& worker : workers_) {
    if (worker->timer == nullptr) {
      idle = worker.get();
      break;
    }
  }
  if (idle == nullptr) {
    if (!AddWorkerLocked()) return 0;
    idle = workers_.back().get();
  }
  timer->id = next_id_++;
  if (next_id_ == 0) next_id_ = 1;  // 0 means failure
  timers_.emplace(timer->id, timer);
  idle->timer = timer;
  idle->wake.notify_all();
  return timer->id;
}

void SystemTimerService::StopPeriodicTimer(uint32_t timer_id) {
  std::unique_lock lock(lock_);
  const auto found = timers_.find(timer_id);
  if (found == timers_.end()) return;
  const std::shared_ptr<Timer> timer = found->second;
  timers_.erase(found);
  timer->stopped.store(true, std::memory_order_release);
  const bool from_its_own_callback = [&] {
    for (const auto& worker : workers_)
      if (worker->timer == timer) return worker->thread.get_id() == std::this_thread::get_id();
    return false;
  }();
  // From its own callback the timer ends once the callback returns. From elsewhere this waits
  // out a callback in progress, and at most one period's sleep.
  if (!from_its_own_callback) timer_ended_.wait(lock, [&] { return timer->ended; });
}

TimerService& SystemTimers() {
  static SystemTimerService service;
  return service;
}

}  // namespace tremolynx::platform
