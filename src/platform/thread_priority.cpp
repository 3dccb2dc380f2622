#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tremolynx::platform {

namespace {

// Real-time priorities for the two raised levels; well below the kernel's own threads (50) so
// a runaway loop of ours cannot starve interrupt handling.
constexpr int kHighestFifoPriority = 10;
constexpr int kTimeCriticalFifoPriority = 20;
// Fallback nice values when real-time scheduling is refused.
constexpr int kHighestNice = -5;
constexpr int kTimeCriticalNice = -10;

void SetNice(int nice) {
  // On Linux a nice value set by thread id applies to that thread alone.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
}

}  // namespace

void SetCurrentThreadPriority(ThreadPriority priority) {
  sched_param param{};
  switch (priority) {
    case ThreadPriority::kNormal:
      param.sched_priority = 0;
      pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
      SetNice(0);
      return;
    case ThreadPriority::kHighest:
      param.sched_priority = kHighestFifoPriority;
      if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) SetNice(kHighestNice);
      return;
    case ThreadPriority::kTimeCritical:
      param.sched_priority = kTimeCriticalFifoPriority;
      if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
        SetNice(kTimeCriticalNice);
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
