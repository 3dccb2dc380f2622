#include "platform/system_timer_service.h"

#include <atomic>
#include <cerrno>
#include <ctime>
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
  uint32_t delay_ms = 1;
  Callback function = nullptr;
  uintptr_t user = 0;
  std::atomic<bool> killed{false};
  std::thread thread;

  // The thread holds its own reference, so a timer killed from its own callback outlives the
  // service's entry until the thread returns.
  static void Run(std::shared_ptr<Timer> self) {
    GuardThreadBoundary("timer thread", [&] { self->Loop(); });
  }

  void Loop() {
    SetCurrentThreadPriority(ThreadPriority::kTimeCritical);
    timespec deadline = Now();
    for (;;) {
      AddMs(deadline, delay_ms);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
      }
      if (killed.load(std::memory_order_acquire)) return;
      // A callback that raises is reported, and the timer goes on: its owner still counts on it.
      GuardThreadBoundary("timer callback", [&] { function(id, user); });
      if (killed.load(std::memory_order_acquire)) return;
      const timespec now = Now();
      if (Before(deadline, now)) {
        // Late by more than a period (a loaded machine): start counting again from now.
        timespec next = deadline;
        AddMs(next, delay_ms);
        if (Before(next, now)) deadline = now;
      }
    }
  }
};

SystemTimerService::SystemTimerService() = default;

SystemTimerService::~SystemTimerService() {
  std::vector<uint32_t> ids;
  {
    std::lock_guard lock(lock_);
    for (const auto& [id, timer] : timers_) ids.push_back(id);
  }
  for (uint32_t id : ids) KillEvent(id);
}

uint32_t SystemTimerService::Time() {
  return TickCount();
}

uint32_t SystemTimerService::SetEvent(uint32_t delay_ms, Callback callback, uintptr_t user) {
  if (callback == nullptr || delay_ms == 0) return 0;
  auto timer = std::make_shared<Timer>();
  timer->delay_ms = delay_ms;
  timer->function = callback;
  timer->user = user;
  std::lock_guard lock(lock_);
  timer->id = next_id_++;
  if (next_id_ == 0) next_id_ = 1;  // 0 means failure
  try {
    timer->thread = std::thread(&Timer::Run, timer);
  } catch (const std::system_error&) {
    return 0;
  }
  timers_.emplace(timer->id, timer);
  return timer->id;
}

void SystemTimerService::KillEvent(uint32_t timer_id) {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lock(lock_);
    const auto found = timers_.find(timer_id);
    if (found == timers_.end()) return;
    timer = found->second;
    timers_.erase(found);
  }
  timer->killed.store(true, std::memory_order_release);
  if (timer->thread.get_id() == std::this_thread::get_id())
    timer->thread.detach();  // from its own callback: the thread ends when the callback returns
  else
    timer->thread.join();  // waits out a callback in progress, and at most one period's sleep
}

TimerService& SystemTimers() {
  static SystemTimerService service;
  return service;
}

}  // namespace tremolynx::platform
