#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace tremolynx {

// The messages a page sends ahead of their time ("midiSend" with a program time in the future):
// they wait here, in time order, and one thread of their own, at the timing priority, sends each
// at its time. Messages due at the same time go out in the order they were scheduled.
//
// The waiting messages are bounded, in number (kMaxPending unless the constructor says
// otherwise) and in bytes (kMaxPendingBytes), so that a page cannot make the program grow
// without end: past either bound a send is refused whole. The first refusal after an accepted
// send is written to the error log; sends are taken again as soon as messages have gone out or
// been dropped.
//
// Threads: Schedule, Clear, ClearAll, PendingCount and Shutdown may be called from any thread but
// the scheduler's own. `send` runs on the scheduler's thread with the scheduler's lock held, so
// that once Clear or ClearAll has returned nothing it dropped is still being sent; it must not
// call back into the scheduler.
class WebMidiScheduler {
 public:
  static constexpr size_t kMaxPending = 65536;
  // Eight frames of the largest size, as hex digits, made bytes.
  static constexpr size_t kMaxPendingBytes = 64 * 1024 * 1024;

  using Sender = std::function<void(int device, std::span<const uint8_t> message)>;

  explicit WebMidiScheduler(Sender send, size_t max_pending = kMaxPending);
  ~WebMidiScheduler();
  WebMidiScheduler(const WebMidiScheduler&) = delete;
  WebMidiScheduler& operator=(const WebMidiScheduler&) = delete;

  // Schedules the messages for `device` at program time `due_us`, all or none: false when the
  // bound refused them. After Shutdown it schedules nothing and returns false.
  bool Schedule(int device, uint64_t due_us, const std::vector<std::span<const uint8_t>>& messages);
  // Drops what waits for `device`, unsent.
  void Clear(int device);
  // Drops everything that waits, unsent.
  void ClearAll();
  size_t PendingCount() const;

  // Drops what waits and joins the thread; from then on `send` is never called. Repeating it
  // does nothing.
  void Shutdown();

 private:
  struct Pending {
    int device;
    std::vector<uint8_t> bytes;
  };

  void Run();

  const Sender send_;
  const size_t max_pending_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  // Guarded by lock_. Keyed by program time; equal keys keep their insertion order.
  std::multimap<uint64_t, Pending> pending_;
  size_t pending_bytes_ = 0;
  bool stopping_ = false;
  // A refusal has been logged and no send was accepted since.
  bool refusal_logged_ = false;
  // Last, so that everything above exists before the thread starts.
  std::thread thread_;
};

}  // namespace tremolynx
