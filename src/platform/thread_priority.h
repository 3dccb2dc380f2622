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
// real-time scheduling; a thread that may not give itself that (an ordinary user) asks the
// desktop's real-time service, RealtimeKit, for it, and failing that for a raised nice value,
// first by itself and then from the service. Without real-time scheduling the thread keeps
// running, which only costs timing precision; that is reported once in the log.
void SetCurrentThreadPriority(ThreadPriority priority);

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
