#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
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

// A thread's request to RealtimeKit, made on the asker's thread for it.
struct Request {
  std::shared_ptr<Ways> ways;
  pid_t thread_id;
  int fifo_priority;
  int nice;
  int self_error;     // the system's refusal of real-time scheduling to the thread itself
  bool nice_by_self;  // the thread gave itself the raised nice value meanwhile
};

// Asks RealtimeKit on behalf of timing threads, one request after another, on a thread of its
// own. The service answers over the bus and may first ask the desktop's authority, which takes
// from a few to a few hundred milliseconds on a busy machine: a thread asking for itself would
// start its work (the first notes of a file) that much late. The service takes the thread's id,
// so another thread may ask for it while it goes on at the priority it has.
class Asker {
 public:
  void Add(Request request) {
    std::lock_guard lock(lock_);
    if (!started_) {
      // Never joined, as the list of ways is never freed: a timing thread may still start while
      // the process exits.
      std::thread([this] { Run(); }).detach();
      started_ = true;
    }
    queue_.push_back(std::move(request));
    wake_.notify_all();
  }

  void WaitUntilIdle() {
    std::unique_lock lock(lock_);
    idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
  }

 private:
  void Run() {
    std::unique_lock lock(lock_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Request request = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      Ask(request);
      lock.lock();
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  static void Ask(const Request& request) {
    Ways& ways = *request.ways;
    std::string service_error;
    if (ways.realtime_kit->MakeThreadRealtime(request.thread_id, request.fifo_priority,
                                              &service_error)) {
      return;
    }
    std::string nice_error;
    const bool raised =
        request.nice_by_self ||
        ways.realtime_kit->MakeThreadHighPriority(request.thread_id, request.nice, &nice_error);
    const std::string fallback =
        raised ? "at a raised priority (nice " + std::to_string(request.nice) + ")"
               : "at normal priority";
    // Every timing thread of the process meets the same refusal: once in the log is enough.
    std::call_once(ways.refusal_reported, [&] {
      ReportError(
          "Timing threads run without real-time scheduling, so playback may come late on a busy "
          "machine. The system refused it (" +
          std::string(std::strerror(request.self_error)) + ") and so did RealtimeKit (" +
          service_error + "); they run " + fallback + ".");
    });
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Request> queue_;
  bool started_ = false;
  bool busy_ = false;
};

// Never freed, for the reason Asker::Add gives.
Asker& TheAsker() {
  static Asker* const kAsker = new Asker;
  return *kAsker;
}

void Raise(int fifo_priority, int nice) {
  std::shared_ptr<Ways> ways = CurrentWays();
  const int self_error = ways->raising.make_self_realtime(fifo_priority);
  if (self_error == 0) return;
  // The raised nice value serves until the service's answer, and for good if it refuses.
  const bool nice_by_self = ways->raising.make_self_nice(nice) == 0;
  TheAsker().Add({std::move(ways), CurrentThreadId(), fifo_priority, nice, self_error,
                  nice_by_self});
}

}  // namespace

PriorityRaising SystemPriorityRaising() {
  return {&MakeSelfRealtime, &SetNice, {}};
}

void WaitForPriorityRequests() {
  TheAsker().WaitUntilIdle();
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
