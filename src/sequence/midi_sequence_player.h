#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/timer_service.h"
#include "sequence/midi_sequence.h"

namespace tremolynx {

class MidiOutputPort;
class MidiSequence;
class TimedNoteScheduler;

// Plays a sequence in real time on a thread of its own: sends its items to the output port,
// starts its timed notes, jumps back at loop markers and reports event markers and its end.
//
// Timing: an item fires on the first pass after its Time is strictly passed (elapsed > Time, in
// microseconds of the monotonic clock from the start of play, so a microsecond after it); items
// due together fire in list order; items appended during a pass are looked at from the next pass.
// Between passes the thread sleeps on the program's clock until the earliest unplayed item is
// due, an item is appended or Stop is called, so a player costs nothing while it waits, also in a
// loop without end.
//
// Cost: the items are normally in time order (recording appends them so). The player keeps its
// place in the run of items that is in time order from the start of the list, so a wake looks at
// the items it fires and the next one due, whatever the sequence's length. Items from the first
// one out of order on are looked at in every pass, as any of them may be due.
//
// Loops: a pass after a jump back is anchored on where the stretch should have ended (the
// marker's Time on the previous pass's start), not on when the jump happened to run, so a loop
// keeps its period over any number of passes. A jump that comes more than a whole period late
// (the machine stalled) starts afresh from the clock instead of playing the missed passes at once.
//
// Threads: construct, set the handlers and Start on one thread (the user-interface thread).
// Stop, Playing and Ended may be called from any thread. Stop never waits for the thread to end;
// it waits at most for the one item being sent at that moment, so that nothing the player sends
// comes after Stop returns (a caller that then releases the notes leaves nothing sounding).
// on_event and on_end run on the player's thread without any lock held; on_end fires exactly once
// after Start, whether the sequence ran out or was stopped. The destructor stops and joins the
// thread, so a handler must never wait for the thread that destroys the player, nor destroy it
// itself.
//
// Ownership: the player shares the sequence until its thread ends. The port and the timed notes
// must outlive the player: their owner destroys the player first.
class MidiSequencePlayer {
 public:
  MidiSequencePlayer(std::shared_ptr<MidiSequence> sequence, MidiOutputPort& output_port,
                     TimedNoteScheduler& notes,
                     platform::TimerService& clock = platform::SystemTimers());
  ~MidiSequencePlayer();
  MidiSequencePlayer(const MidiSequencePlayer&) = delete;
  MidiSequencePlayer& operator=(const MidiSequencePlayer&) = delete;

  // Starts the thread; once.
  void Start();
  // Clears the run flag and wakes the thread; does not wait for it to end. An item being sent at
  // that moment completes before this returns, and nothing is sent after; a stop before the first
  // pass is honoured.
  void Stop();

  // Set from construction until Stop, or until the sequence has run out.
  bool Playing() const { return playing_.load(); }
  // The thread has finished, on_end included.
  bool Ended() const { return ended_.load(); }

  // An event marker was passed: its number (low 16 bits of Param) as decimal text.
  std::function<void(const std::string& event_number)> on_event;
  // The player has ended.
  std::function<void()> on_end;

 private:
  // A pass over the items the sequence holds at its start; returns whether all were played.
  bool Pass();
  // Under the sequence's lock: takes the items appended since into the run in time order, as far
  // as they keep it.
  void ExtendOrderedLocked(const SequenceItems& items);
  // Under the sequence's lock: item `index` is due; runs it and gives back whether it is played
  // after its action. Fires it and, unlocked meanwhile, acts on it.
  bool FireLocked(std::unique_lock<std::mutex>& lock, SequenceItems& items, size_t index);
  // Under the sequence's lock: the jump back of loop marker `marker`.
  void JumpLocked(SequenceItems& items, const SequenceItem& marker);
  // Without the sequence's lock: the item's action on the port, the timed notes or the handlers,
  // unless the player has been stopped.
  void Act(const SequenceItem& item);
  // Sleeps until the earliest unplayed item is due, an append or a stop.
  void Wait();
  void Execute();
  std::shared_ptr<MidiSequence> TakeSequence();

  MidiOutputPort& output_port_;
  TimedNoteScheduler& notes_;
  platform::TimerService& clock_;
  std::atomic<bool> playing_{true};
  std::atomic<bool> ended_{false};
  // The thread's own state, in microseconds of the clock: start of play, and the reading of the
  // current pass. Differences are taken modulo 2^64, as a jump back may move the start before 0.
  uint64_t start_ = 0;
  uint64_t pass_time_ = 0;
  // Items in the sequence when the last pass began.
  size_t pass_count_ = 0;
  // The current pass jumped back at a loop marker.
  bool jumped_ = false;
  // Items [0, ordered_end_) are in time order; every one before next_ among them is played, and
  // none from played_end_ on. ordered_ is cleared at the first item out of order.
  size_t ordered_end_ = 0;
  size_t next_ = 0;
  size_t played_end_ = 0;
  bool ordered_ = true;
  // Held by the thread while it sends an item and by Stop while it clears playing_, so that
  // nothing is sent after Stop has returned. Never held while waiting for another thread.
  std::mutex act_lock_;
  // Guards sequence_, which the thread lets go of at its end while Stop may want to wake it.
  std::mutex sequence_lock_;
  std::shared_ptr<MidiSequence> sequence_;
  std::thread thread_;
};

}  // namespace tremolynx
