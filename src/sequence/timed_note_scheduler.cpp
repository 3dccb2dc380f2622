#include "sequence/timed_note_scheduler.h"

#include <algorithm>

#include "platform/error_sink.h"
#include "platform/thread_priority.h"
#include "platform/tick_count.h"
#include "ports/midi_output_port.h"

namespace tremolynx {

TTimedNoteScheduler::TTimedNoteScheduler(TMidiOutputPort& port, TTickClock& clock)
    : FPort(port), FClock(clock), FLastTick(clock.Now()), FThread([this] { Run(); }) {
}

TTimedNoteScheduler::~TTimedNoteScheduler() {
  Shutdown();
}

void TTimedNoteScheduler::Play(uint8_t channel, uint8_t note, uint8_t velocity,
                               uint32_t durationMs) {
  if (channel > 15 || note > 127 || velocity > 127) return;
  std::lock_guard lock(FLock);
  if (FStopping) return;
  // Sent under the lock, so that a Shutdown that has returned has no Play still sending.
  FPort.NoteOn(channel, note, velocity);
  if (durationMs == EndlessDuration) return;
  if (durationMs == 0) {
    FPort.NoteOff(channel, note, velocity);
    return;
  }
  const uint64_t due = NowLocked() + durationMs;
  // The new note-off goes after those already due at the same time (multimap keeps insertion
  // order among equal keys).
  FPending.emplace(due, TNoteOff{channel, note, velocity});
  FWake.notify_one();
}

size_t TTimedNoteScheduler::PendingCount() const {
  std::lock_guard lock(FLock);
  return FPending.size();
}

void TTimedNoteScheduler::Shutdown() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
    FPending.clear();
  }
  FWake.notify_one();
  if (FThread.joinable()) FThread.join();
}

uint64_t TTimedNoteScheduler::NowLocked() {
  const uint32_t tick = FClock.Now();
  FNow += platform::TicksBetween(FLastTick, tick);
  FLastTick = tick;
  return FNow;
}

void TTimedNoteScheduler::Run() {
  platform::GuardThreadBoundary("timed notes", [&] {
    platform::SetCurrentThreadPriority(platform::ThreadPriority::TimeCritical);
    std::unique_lock lock(FLock);
    while (!FStopping) {
      const uint64_t now = NowLocked();
      while (!FPending.empty() && FPending.begin()->first <= now) {
        const TNoteOff off = FPending.begin()->second;
        FPending.erase(FPending.begin());
        FPort.NoteOff(off.Channel, off.Note, off.Velocity);
      }
      const uint32_t waitMs = FPending.empty()
                                  ? TTickClock::kForever
                                  : static_cast<uint32_t>(std::min<uint64_t>(
                                        FPending.begin()->first - now, TTickClock::kMaxWaitMs));
      FClock.WaitUntil(lock, FWake, FLastTick, waitMs);
    }
  });
}

}  // namespace tremolynx
