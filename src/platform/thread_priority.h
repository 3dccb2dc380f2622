#pragma once

#include <functional>
#include <string>

namespace tremolynx::platform {

enum class ThreadPriority {
  kNormal,
  kHighest,       // a note whose release must come on time
  kTimeCritical,  // the playback timer and sequence playback
};

// Sets the calling thread's scheduling priority, as far as the system allows. A raised level is
// real-time scheduling; a thread that may not give itself that (an ordinary user) gives itself a
// raised nice value if it may and returns at once, while the desktop's real-time service,
// RealtimeKit, is asked on another thread for real-time scheduling of it, or failing that for the
// nice value. Until the answer, and without real-time scheduling for good, the thread keeps
// running, which only costs timing precision; a refusal is reported once in the log.
void SetCurrentThreadPriority(ThreadPriority priority);

// Waits until every request made to RealtimeKit so far has its answer (tests; a thread that
// wants to see its own scheduling as the service left it).
void WaitForPriorityRequests();

// How raised priorities are got. The program keeps the system's ways (SystemPriorityRaising);
// tests put in their own, to force each path whoever runs them.
struct PriorityRaising {
  // The thread's own attempts on itself; each returns 0, or the errno of the system's refusal.
  std::function<int(int fifo_priority)> make_self_realtime;
  std::function<int(int nice)> make_self_nice;
  // The bus on which to ask RealtimeKit, as a D-Bus address; empty means the system bus.
  std::string realtime_kit_bus_address;
};
PriorityRaising SystemPriorityRaising();

// Replaces how priorities are raised from now on; the next refusal is reported again.
// Threads: any thread, also while others raise their priority.
void SetPriorityRaising(PriorityRaising raising);

// Raises the whole process's scheduling priority as far as the system allows and returns what
// RestoreProcessPriority needs to undo it.
int RaiseProcessPriority();
void RestoreProcessPriority(int saved);

}  // namespace tremolynx::platform
