#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/error_sink.h"
#include "platform/realtime_kit_client.h"

namespace tremolynx::platform {

namespace {

// Real-time priorities for the two raised levels; well below the kernel's own threads (50) so
// a runaway loop of ours cannot starve interrupt handling.
constexpr int kHighestFifoPriority = 10;
constexpr int kTimeCriticalFifoPriority = 20;
// Fallback nice values when real-time scheduling is refused.
constexpr int kHighestNice = -5;
constexpr int kTimeCriticalNice = -10;

pid_t CurrentThreadId() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

int SetNice(int nice) {
  // On Linux a nice value set by thread id applies to that thread alone.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), nice) == 0 ? 0 : errno;
}

int MakeSelfRealtime(int fifo_priority) {
  sched_param param{};
  param.sched_priority = fifo_priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

// The ways in force, with the client they ask through; replaced whole, so a thread still raising
// through the previous ones keeps them alive.
struct Ways {
  PriorityRaising raising;
  std::shared_ptr<RealtimeKitClient> realtime_kit;
  std::once_flag refusal_reported;
};

struct Current {
  std::mutex lock;
  std::shared_ptr<Ways> ways;
};

std::shared_ptr<Ways> MakeWays(PriorityRaising raising) {
  auto ways = std::make_shared<Ways>();
  ways->realtime_kit = std::make_shared<RealtimeKitClient>(raising.realtime_kit_bus_address);
  ways->raising = std::move(raising);
  return ways;
}

// Never freed: timer threads may still start while static objects are destroyed at exit.
Current& TheCurrent() {
  static Current* const kCurrent = [] {
    auto* current = new Current;
    current->ways = MakeWays(SystemPriorityRaising());
    return current;
  }();
  return *kCurrent;
}

std::shared_ptr<Ways> CurrentWays() {
  Current& current = TheCurrent();
  std::lock_guard lock(current.lock);
  return current.ways;
}

void Raise(int fifo_priority, int nice) {
  const std::shared_ptr<Ways> ways = CurrentWays();
  const int self_error = ways->raising.make_self_realtime(fifo_priority);
  if (self_error == 0) return;
  const pid_t thread_id = CurrentThreadId();
  std::string service_error;
  if (ways->realtime_kit->MakeThreadRealtime(thread_id, fifo_priority, &service_error)) return;

  std::string fallback;
  std::string nice_error;
  if (ways->raising.make_self_nice(nice) == 0 ||
      ways->realtime_kit->MakeThreadHighPriority(thread_id, nice, &nice_error)) {
    fallback = "at a raised priority (nice " + std::to_string(nice) + ")";
  } else {
    fallback = "at normal priority";
  }
  // Every timing thread of the process meets the same refusal: once in the log is enough.
  std::call_once(ways->refusal_reported, [&] {
    ReportError(
        "Timing threads run without real-time scheduling, so playback may come late on a busy "
        "machine. The system refused it (" +
        std::string(std::strerror(self_error)) + ") and so did RealtimeKit (" + service_error +
        "); they run " + fallback + ".");
  });
}

}  // namespace

PriorityRaising SystemPriorityRaising() {
  return {&MakeSelfRealtime, &SetNice, {}};
}

void SetPriorityRaising(PriorityRaising raising) {
  std::shared_ptr<Ways> ways = MakeWays(std::move(raising));
  Current& current = TheCurrent();
  std::lock_guard lock(current.lock);
  current.ways.swap(ways);
}

void SetCurrentThreadPriority(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::kNormal: {
      sched_param param{};
      param.sched_priority = 0;
      pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
      SetNice(0);
      return;
    }
    case ThreadPriority::kHighest:
      Raise(kHighestFifoPriority, kHighestNice);
      return;
    case ThreadPriority::kTimeCritical:
      Raise(kTimeCriticalFifoPriority, kTimeCriticalNice);
      return;
  }
}

int RaiseProcessPriority() {
  errno = 0;
  const int saved = getpriority(PRIO_PROCESS, 0);
  setpriority(PRIO_PROCESS, 0, kTimeCriticalNice);
  return saved;
}

void RestoreProcessPriority(int saved) {
  setpriority(PRIO_PROCESS, 0, saved);
}

}  // namespace tremolynx::platform
