#include "sequence/timed_note_scheduler.h"

#include <algorithm>
#include <string>

#include "platform/error_sink.h"
#include "platform/thread_priority.h"
#include "platform/tick_count.h"
#include "ports/midi_output_port.h"

namespace tremolynx {

TimedNoteScheduler::TimedNoteScheduler(MidiOutputPort& port, TickClock& clock,
                                       size_t max_pending)
    : port_(port),
      clock_(clock),
      max_pending_(max_pending),
      last_tick_(clock.Now()),
      thread_([this] { Run(); }) {
}

TimedNoteScheduler::~TimedNoteScheduler() {
  Shutdown();
}

bool TimedNoteScheduler::Play(uint8_t channel, uint8_t note, uint8_t velocity,
                              uint32_t duration_ms) {
  if (channel > 15 || note > 127 || velocity > 127) return true;
  const bool timed = duration_ms != kEndlessDuration && duration_ms != 0;
  {
    std::lock_guard lock(lock_);
    if (stopping_) return true;
    if (!timed || pending_.size() < max_pending_) {
      refusal_reported_ = false;
      // Sent under the lock, so that a Shutdown that has returned has no Play still sending.
      port_.NoteOn(channel, note, velocity);
      if (duration_ms == 0) port_.NoteOff(channel, note, velocity);
      if (!timed) return true;
      const uint64_t due = NowLocked() + duration_ms;
      // The new note-off goes after those already due at the same time (multimap keeps
      // insertion order among equal keys).
      pending_.emplace(due, PendingNoteOff{channel, note, velocity});
      wake_.notify_one();
      return true;
    }
    if (refusal_reported_) return false;
    refusal_reported_ = true;
  }
  // Outside the lock: the sink may take its time, and the scheduler's thread needs the lock.
  platform::ReportError("Timed notes: " + std::to_string(max_pending_) +
                        " note-offs are waiting; further timed notes are not played until some "
                        "have ended");
  return false;
}

size_t TimedNoteScheduler::PendingCount() const {
  std::lock_guard lock(lock_);
  return pending_.size();
}

void TimedNoteScheduler::Shutdown() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    pending_.clear();
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

uint64_t TimedNoteScheduler::NowLocked() {
  const uint32_t tick = clock_.Now();
  now_ += platform::TicksBetween(last_tick_, tick);
  last_tick_ = tick;
  return now_;
}

void TimedNoteScheduler::Run() {
  platform::GuardThreadBoundary("timed notes", [&] {
    platform::SetCurrentThreadPriority(platform::ThreadPriority::kTimeCritical);
    std::unique_lock lock(lock_);
    while (!stopping_) {
      const uint64_t now = NowLocked();
      while (!pending_.empty() && pending_.begin()->first <= now) {
        const PendingNoteOff off = pending_.begin()->second;
        pending_.erase(pending_.begin());
        port_.NoteOff(off.channel, off.note, off.velocity);
      }
      const uint32_t wait_ms = pending_.empty()
                                   ? TickClock::kForever
                                   : static_cast<uint32_t>(std::min<uint64_t>(
                                         pending_.begin()->first - now, TickClock::kMaxWaitMs));
      clock_.WaitUntil(lock, wake_, last_tick_, wait_ms);
    }
  });
}

}  // namespace tremolynx
