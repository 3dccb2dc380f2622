#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/timer_service.h"

namespace tremolynx {

class MidiOutputPort;

// Timed notes: notes that switch themselves off after a given number of milliseconds, from the
// movie's "note" command and from kind 2 items of a playing sequence. The note-on goes out at
// once; the pending note-offs wait in time order, and a timer of the program's clock sends each at
// its due time, to the microsecond, with the note-on's velocity as release velocity, whether or not
// an AllNotesOff on the port has released the note in between. Overlapping notes, also of the same
// key, are independent. A note of EndlessDuration gets no note-off at all: only an AllNotesOff or
// the end of the program releases it, and it holds nothing.
//
// Ownership: the port must outlive the scheduler. Its owner calls Shutdown (or destroys the
// scheduler) before it destroys the port, and stops whatever calls Play (the sequence player)
// before that. Pending note-offs are dropped unsent at shutdown: closing the port releases the
// notes.
//
// The pending note-offs are bounded (kMaxPending unless the constructor says otherwise): past the
// bound a timed note is refused whole, neither its note-on sent nor its note-off kept, so that a
// page cannot make the program grow without end, nor leave a note sounding for want of room for
// its note-off. The first refusal after an accepted note is reported to the error sink; notes
// play again as soon as pending note-offs have gone out.
//
// Threads: Play, PendingCount and Shutdown may be called from any thread but the timer's own
// (sends happen on the timer's thread and on the thread that calls Play).
class TimedNoteScheduler {
 public:
  // The duration a "note" of -1 or a kind 2 item's length FFFFFFFF gives: the note never ends.
  static constexpr uint32_t kEndlessDuration = UINT32_MAX;
  // Far more than a keyboard's worth of overlapping notes; a few megabytes at most.
  static constexpr size_t kMaxPending = 65536;

  explicit TimedNoteScheduler(MidiOutputPort& port,
                              platform::TimerService& timers = platform::SystemTimers(),
                              size_t max_pending = kMaxPending);
  ~TimedNoteScheduler();
  TimedNoteScheduler(const TimedNoteScheduler&) = delete;
  TimedNoteScheduler& operator=(const TimedNoteScheduler&) = delete;

  // Sends the note-on now and schedules the note-off `duration_ms` later; a duration of 0 sends
  // the note-off right after the note-on. A channel above 15 or a note or velocity above 127 is
  // neither sent nor scheduled, as the port would refuse both messages. After Shutdown it does
  // nothing. False when the note was refused because too many note-offs are pending.
  bool Play(uint8_t channel, uint8_t note, uint8_t velocity, uint32_t duration_ms);

  // Note-offs still waiting for their time.
  size_t PendingCount() const;

  // Drops the pending note-offs without sending them and ends the timer; from then on nothing
  // here touches the port. Repeating it does nothing.
  void Shutdown();

 private:
  struct PendingNoteOff {
    uint8_t channel;
    uint8_t note;
    uint8_t velocity;
  };

  // The timer's callback: sends the note-offs due by `now_us`, returns when the next one is.
  uint64_t SendDue(uint64_t now_us);

  MidiOutputPort& port_;
  platform::TimerService& timers_;
  const size_t max_pending_;
  mutable std::mutex lock_;
  // Guarded by lock_. Keyed by due time in microseconds of the clock; notes due together keep
  // the order of their Play.
  std::multimap<uint64_t, PendingNoteOff> pending_;
  bool stopping_ = false;
  // A refusal has been reported and no note was accepted since.
  bool refusal_reported_ = false;
  // Last, so that everything above exists before the timer runs; 0 once shut down.
  uint32_t timer_id_ = 0;
};

}  // namespace tremolynx
