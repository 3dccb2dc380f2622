#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "host/web_midi/web_midi_text.h"

namespace tremolynx {

// The messages a page sends ("midiSend"): they wait here, in time order, and a timer of the
// program's clock sends each at its time. Messages due now take the same road, after
// those already due, so that however many one send carries, the user-interface thread only hands
// them over. Messages due at the same time go out in the order they were sent.
//
// The waiting messages are bounded, in number (kMaxPending unless the constructor says
// otherwise) and in bytes (kMaxPendingBytes), so that a page cannot make the program grow
// without end, and so are those of every page's scheduler together (SharedBound): past any bound
// a send is refused whole. The first refusal after an accepted send is written to the error log;
// sends are taken again as soon as messages have gone out or been dropped.
//
// Threads: Schedule, Clear, ClearAll, PendingCount and Shutdown may be called from any thread but
// the timer's own, and wait at most for the one message being sent. `send` runs on the timer's
// thread, one message at a time; once Clear or ClearAll has returned nothing it
// dropped is still being sent. It must not call back into the scheduler.
class WebMidiScheduler {
 public:
  static constexpr size_t kMaxPending = 65536;
  // Eight frames of the largest size, as hex digits, made bytes.
  static constexpr size_t kMaxPendingBytes = 64 * 1024 * 1024;

  // What the messages of several schedulers may take together. Thread-safe.
  class SharedBound {
   public:
    static constexpr size_t kMaxPending = 4 * WebMidiScheduler::kMaxPending;
    static constexpr size_t kMaxPendingBytes = 2 * WebMidiScheduler::kMaxPendingBytes;

    // Takes room for `count` messages of `bytes` in all; false, taking nothing, when there is
    // not that much left.
    bool Take(size_t count, size_t bytes);
    void Give(size_t count, size_t bytes);
    size_t PendingCount() const;

   private:
    mutable std::mutex lock_;
    size_t count_ = 0;
    size_t bytes_ = 0;
  };

  using Sender = std::function<void(int device, std::span<const uint8_t> message)>;

  // `shared`, if any, must outlive this.
  explicit WebMidiScheduler(Sender send, size_t max_pending = kMaxPending,
                            SharedBound* shared = nullptr);
  ~WebMidiScheduler();
  WebMidiScheduler(const WebMidiScheduler&) = delete;
  WebMidiScheduler& operator=(const WebMidiScheduler&) = delete;

  // Takes the messages of one send for `device` at program time `due_us` (one not after now, 0
  // included, is now), all or none: false when a bound refused them. After Shutdown it takes
  // nothing and returns false.
  bool Schedule(int device, uint64_t due_us, MidiMessages messages);
  // Drops what waits for `device`, unsent.
  void Clear(int device);
  // Drops everything that waits, unsent.
  void ClearAll();
  size_t PendingCount() const;

  // Drops what waits and ends the timer; from then on `send` is never called. Repeating it does
  // nothing.
  void Shutdown();

 private:
  // The messages of one send; `next` is the first not yet sent.
  struct Batch {
    int device;
    MidiMessages messages;
    size_t next = 0;
  };

  // The timer's callback: sends what is due by `now_us`, returns when the next message is.
  uint64_t SendDue(uint64_t now_us);
  // Drops the batches `drop` picks, then waits until no message of theirs is being sent.
  void Drop(const std::function<bool(const Batch&)>& drop);

  // Frees the room of `count` messages of `bytes`, here and in the shared bound.
  void Release(size_t count, size_t bytes);

  const Sender send_;
  const size_t max_pending_;
  SharedBound* const shared_;
  // Held by the timer's callback while it takes a message and sends it, before lock_; Drop takes it
  // after dropping, which is how it knows that nothing dropped is still going out.
  std::mutex send_lock_;
  mutable std::mutex lock_;
  // Guarded by lock_. Keyed by program time; equal keys keep their insertion order.
  std::multimap<uint64_t, Batch> pending_;
  size_t pending_count_ = 0;
  size_t pending_bytes_ = 0;
  bool stopping_ = false;
  // A refusal has been logged and no send was accepted since. Guarded by lock_.
  bool refusal_logged_ = false;
  // The message on its way out, copied so that a drop may free its batch meanwhile. Only the
  // timer's callback uses it.
  std::vector<uint8_t> message_;
  // Last, so that everything above exists before the timer runs; 0 once shut down.
  uint32_t timer_id_ = 0;
};

}  // namespace tremolynx
