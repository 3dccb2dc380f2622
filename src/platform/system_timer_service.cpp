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
  uint32_t Id = 0;
  uint32_t DelayMs = 1;
  Callback Function = nullptr;
  uintptr_t User = 0;
  std::atomic<bool> Killed{false};
  std::thread Thread;

  // The thread holds its own reference, so a timer killed from its own callback outlives the
  // service's entry until the thread returns.
  static void Run(std::shared_ptr<Timer> self) {
    GuardThreadBoundary("timer thread", [&] { self->Loop(); });
  }

  void Loop() {
    SetCurrentThreadPriority(ThreadPriority::TimeCritical);
    timespec deadline = Now();
    for (;;) {
      AddMs(deadline, DelayMs);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
      }
      if (Killed.load(std::memory_order_acquire)) return;
      // A callback that raises is reported, and the timer goes on: its owner still counts on it.
      GuardThreadBoundary("timer callback", [&] { Function(Id, User); });
      if (Killed.load(std::memory_order_acquire)) return;
      const timespec now = Now();
      if (Before(deadline, now)) {
        // Late by more than a period (a loaded machine): start counting again from now.
        timespec next = deadline;
        AddMs(next, DelayMs);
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

uint32_t SystemTimerService::SetEvent(uint32_t delayMs, Callback callback, uintptr_t user) {
  if (callback == nullptr || delayMs == 0) return 0;
  auto timer = std::make_shared<Timer>();
  timer->DelayMs = delayMs;
  timer->Function = callback;
  timer->User = user;
  std::lock_guard lock(lock_);
  timer->Id = next_id_++;
  if (next_id_ == 0) next_id_ = 1;  // 0 means failure
  try {
    timer->Thread = std::thread(&Timer::Run, timer);
  } catch (const std::system_error&) {
    return 0;
  }
  timers_.emplace(timer->Id, timer);
  return timer->Id;
}

void SystemTimerService::KillEvent(uint32_t timerId) {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lock(lock_);
    const auto found = timers_.find(timerId);
    if (found == timers_.end()) return;
    timer = found->second;
    timers_.erase(found);
  }
  timer->Killed.store(true, std::memory_order_release);
  if (timer->Thread.get_id() == std::this_thread::get_id())
    timer->Thread.detach();  // from its own callback: the thread ends when the callback returns
  else
    timer->Thread.join();  // waits out a callback in progress, and at most one period's sleep
}

TimerService& SystemTimers() {
  static SystemTimerService service;
  return service;
}

}  // namespace tremolynx::platform
