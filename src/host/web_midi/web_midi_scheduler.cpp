#include "host/web_midi/web_midi_scheduler.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "host/base/error_log.h"
#include "platform/error_sink.h"
#include "platform/thread_priority.h"

namespace tremolynx {

namespace {

// The longest the thread sleeps between two looks at the clock: a due time far ahead is never
// turned into a time point that the clock's type cannot hold.
constexpr uint64_t kMaxWaitUs = 3600ull * 1000 * 1000;
// The room for the message on its way out that the thread keeps between messages.
constexpr size_t kKeptMessageBytes = 64 * 1024;

}  // namespace

WebMidiScheduler::WebMidiScheduler(Sender send, size_t max_pending)
    : send_(std::move(send)), max_pending_(max_pending), thread_([this] { Run(); }) {
}

WebMidiScheduler::~WebMidiScheduler() {
  Shutdown();
}

bool WebMidiScheduler::Schedule(int device, uint64_t due_us, MidiMessages messages) {
  const size_t count = messages.messages.size();
  const size_t bytes = messages.bytes.size();
  // A time already past goes behind what is due now rather than ahead of it.
  const uint64_t key = std::max(due_us, ProgramTimeNow());
  {
    std::lock_guard lock(lock_);
    if (stopping_) return false;
    if (count <= max_pending_ - pending_count_ && bytes <= kMaxPendingBytes - pending_bytes_) {
      refusal_logged_ = false;
      const bool first = pending_.empty() || key < pending_.begin()->first;
      pending_.emplace(key, Batch{device, std::move(messages)});
      pending_count_ += count;
      pending_bytes_ += bytes;
      // Only a new first batch changes how long the thread sleeps.
      if (first) wake_.notify_one();
      return true;
    }
    if (refusal_logged_) return false;
    refusal_logged_ = true;
  }
  ErrorLog::Append("midiSend: " + std::to_string(max_pending_) + " messages or " +
                   std::to_string(kMaxPendingBytes) +
                   " bytes are waiting to be sent; further scheduled messages are refused "
                   "until some have gone out");
  return false;
}

void WebMidiScheduler::Drop(const std::function<bool(const Batch&)>& drop) {
  {
    std::lock_guard lock(lock_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (!drop(it->second)) {
        ++it;
        continue;
      }
      const Batch& batch = it->second;
      for (size_t i = batch.next; i < batch.messages.messages.size(); ++i)
        pending_bytes_ -= batch.messages.messages[i].length;
      pending_count_ -= batch.messages.messages.size() - batch.next;
      it = pending_.erase(it);
    }
  }
  // A message taken before the drop may be on its way out: wait for it.
  std::lock_guard sending(send_lock_);
}

void WebMidiScheduler::Clear(int device) {
  Drop([device](const Batch& batch) { return batch.device == device; });
}

void WebMidiScheduler::ClearAll() {
  Drop([](const Batch&) { return true; });
}

size_t WebMidiScheduler::PendingCount() const {
  std::lock_guard lock(lock_);
  return pending_count_;
}

void WebMidiScheduler::Shutdown() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    pending_.clear();
    pending_count_ = 0;
    pending_bytes_ = 0;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void WebMidiScheduler::Run() {
  platform::GuardThreadBoundary("Web MIDI scheduled messages", [&] {
    platform::SetCurrentThreadPriority(platform::ThreadPriority::kTimeCritical);
    // The message on its way out, copied so that a drop may free its batch meanwhile.
    std::vector<uint8_t> message;
    for (;;) {
      // One message per hold of the locks: whoever schedules or drops waits for one at most.
      std::unique_lock sending(send_lock_);
      std::unique_lock lock(lock_);
      if (stopping_) return;
      const uint64_t now = ProgramTimeNow();
      if (pending_.empty() || pending_.begin()->first > now) {
        sending.unlock();
        if (pending_.empty()) {
          wake_.wait(lock);
        } else {
          const uint64_t wait_us = std::min(pending_.begin()->first - now, kMaxWaitUs);
          wake_.wait_until(lock,
                           std::chrono::steady_clock::now() + std::chrono::microseconds(wait_us));
        }
        continue;
      }
      const auto first = pending_.begin();
      Batch& batch = first->second;
      const int device = batch.device;
      const MidiMessages::Range range = batch.messages.messages[batch.next++];
      const std::span<const uint8_t> bytes = batch.messages.Message(range);
      message.assign(bytes.begin(), bytes.end());
      --pending_count_;
      pending_bytes_ -= range.length;
      if (batch.next == batch.messages.messages.size()) pending_.erase(first);
      lock.unlock();
      send_(device, message);
      // A long system-exclusive message's room is not kept for the short ones after it.
      if (message.capacity() > kKeptMessageBytes) std::vector<uint8_t>().swap(message);
    }
  });
}

}  // namespace tremolynx
