/*
 * Keeps messages in a map ordered by due time and hands them to a callback from one thread.
 * Schedule copies a batch in, Run takes entries off the front, and both share the map and its byte
 * total under one lock, which Run releases only while it waits. The thread is notified just for a
 * new first entry or for shutdown, and it looks at the clock and the map again after each wake.
 */
#include "host/web_midi_scheduler.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "host/error_log.h"
#include "host/web_midi_text.h"
#include "platform/error_sink.h"
#include "platform/thread_priority.h"

namespace tremolynx {

namespace {

// The longest the thread sleeps between two looks at the clock: a due time far ahead is never
// turned into a time point that the clock's type cannot hold.
constexpr uint64_t kMaxWaitUs = 3600ull * 1000 * 1000;

}  // namespace

WebMidiScheduler::WebMidiScheduler(Sender send, size_t max_pending)
    : send_(std::move(send)), max_pending_(max_pending), thread_([this] { Run(); }) {
}

WebMidiScheduler::~WebMidiScheduler() {
  Shutdown();
}

bool WebMidiScheduler::Schedule(int device, uint64_t due_us,
                                const std::vector<std::span<const uint8_t>>& messages) {
  size_t bytes = 0;
  for (const auto& message : messages) bytes += message.size();
  {
    std::lock_guard lock(lock_);
    if (stopping_) return false;
    // Tested for the whole batch before anything is inserted: with a limit of 65536 and 65530
    // waiting, the count allows 6 more, and 7 are refused together.
    if (pending_.size() + messages.size() <= max_pending_ &&
        pending_bytes_ + bytes <= kMaxPendingBytes) {
      refusal_logged_ = false;
      const bool first = pending_.empty() || due_us < pending_.begin()->first;
      for (const auto& message : messages)
        pending_.emplace(due_us,
                         Pending{device, std::vector<uint8_t>(message.begin(), message.end())});
      pending_bytes_ += bytes;
      // Only a new first message changes how long the thread sleeps.
      if (first) wake_.notify_one();
      return true;
    }
    if (refusal_logged_) return false;
    refusal_logged_ = true;
  }
  // Written after the lock is released, so that logging does not hold up the sending thread.
  ErrorLog::Append("midiSend: " + std::to_string(max_pending_) + " messages or " +
                   std::to_string(kMaxPendingBytes) +
                   " bytes are waiting to be sent; further scheduled messages are refused "
                   "until some have gone out");
  return false;
}

// No wake is needed: a thread sleeping towards a dropped message finds nothing due and works out a
// new wait.
void WebMidiScheduler::Clear(int device) {
  std::lock_guard lock(lock_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.device != device) {
      ++it;
      continue;
    }
    pending_bytes_ -= it->second.bytes.size();
    it = pending_.erase(it);
  }
}

void WebMidiScheduler::ClearAll() {
  std::lock_guard lock(lock_);
  pending_.clear();
  pending_bytes_ = 0;
}

size_t WebMidiScheduler::PendingCount() const {
  std::lock_guard lock(lock_);
  return pending_.size();
}

void WebMidiScheduler::Shutdown() {
  {
    std::lock_guard lock(lock_);
    // Set under the lock, so Run cannot test the flag, miss the wake and then sleep on.
    stopping_ = true;
    pending_.clear();
    pending_bytes_ = 0;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void WebMidiScheduler::Run() {
  platform::GuardThreadBoundary("Web MIDI scheduled messages", [&] {
    platform::SetCurrentThreadPriority(platform::ThreadPriority::kTimeCritical);
    std::unique_lock lock(lock_);
    while (!stopping_) {
      const uint64_t now = ProgramTimeNow();
      while (!pending_.empty() && pending_.begin()->first <= now) {
        // The extracted node keeps the bytes alive during the send though the map no longer holds
        // them.
        auto node = pending_.extract(pending_.begin());
        pending_bytes_ -= node.mapped().bytes.size();
        send_(node.mapped().device, node.mapped().bytes);
      }
      if (pending_.empty()) {
        wake_.wait(lock);
        continue;
      }
      // The subtraction cannot wrap: the loop above left only entries due after now.
      const uint64_t wait_us = std::min(pending_.begin()->first - now, kMaxWaitUs);
      wake_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::microseconds(wait_us));
    }
  });
}

}  // namespace tremolynx
