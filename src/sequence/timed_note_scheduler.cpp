#include "sequence/timed_note_scheduler.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/error_sink.h"
#include "ports/midi_output_port.h"

namespace tremolynx {

TimedNoteScheduler::TimedNoteScheduler(MidiOutputPort& port, platform::TimerService& timers,
                                       size_t max_pending)
    : port_(port),
      timers_(timers),
      max_pending_(max_pending),
      timer_id_(timers.StartTimer(platform::TimerService::kNever,
                                  [this](uint64_t now) { return SendDue(now); })) {
  if (timer_id_ == 0)
    platform::ReportError("Timed notes: no timer could be started; their note-offs are not sent");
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
      const uint64_t due = timers_.NowUs() + uint64_t{duration_ms} * 1000;
      // The new note-off goes after those already due at the same time (multimap keeps
      // insertion order among equal keys).
      pending_.emplace(due, PendingNoteOff{channel, note, velocity});
      timers_.WakeBy(timer_id_, due);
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
  uint32_t timer_id = 0;
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    pending_.clear();
    timer_id = std::exchange(timer_id_, 0);
  }
  // Outside the lock, which a callback in progress needs to finish.
  if (timer_id != 0) timers_.StopTimer(timer_id);
}

uint64_t TimedNoteScheduler::SendDue(uint64_t now_us) {
  std::lock_guard lock(lock_);
  while (!pending_.empty() && pending_.begin()->first <= now_us) {
    const PendingNoteOff off = pending_.begin()->second;
    pending_.erase(pending_.begin());
    port_.NoteOff(off.channel, off.note, off.velocity);
  }
  return pending_.empty() ? platform::TimerService::kNever : pending_.begin()->first;
}

}  // namespace tremolynx
