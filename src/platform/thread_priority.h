#pragma once

namespace tremolynx::platform {

enum class ThreadPriority {
  Normal,
  Highest,       // a note whose release must come on time
  TimeCritical,  // the playback timer and sequence playback
};

// Sets the calling thread's scheduling priority, as far as the system allows. Raising needs
// privileges an ordinary user may not have; a refusal is ignored and the thread keeps the
// priority it had, which only costs timing precision.
void SetCurrentThreadPriority(ThreadPriority priority);

}  // namespace tremolynx::platform
