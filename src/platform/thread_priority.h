#pragma once

namespace tremolynx::platform {

enum class ThreadPriority {
  kNormal,
  kHighest,       // a note whose release must come on time
  kTimeCritical,  // the playback timer and sequence playback
};

// Sets the calling thread's scheduling priority, as far as the system allows. Raising needs
// privileges an ordinary user may not have; a refusal is ignored and the thread keeps the
// priority it had, which only costs timing precision.
void SetCurrentThreadPriority(ThreadPriority priority);

// Raises the whole process's scheduling priority as far as the system allows and returns what
// RestoreProcessPriority needs to undo it.
int RaiseProcessPriority();
void RestoreProcessPriority(int saved);

}  // namespace tremolynx::platform
