#include "host/web_midi/web_midi_scheduler.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host/base/error_log.h"
#include "platform/error_sink.h"
#include "platform/timer_service.h"

namespace tremolynx {

namespace {

// The room for the message on its way out that the thread keeps between messages.
constexpr size_t kKeptMessageBytes = 64 * 1024;

}  // namespace

bool WebMidiScheduler::SharedBound::Take(size_t count, size_t bytes) {
  std::lock_guard lock(lock_);
  if (count > kMaxPending - count_ || bytes > kMaxPendingBytes - bytes_) return false;
  count_ += count;
  bytes_ += bytes;
  return true;
}

void WebMidiScheduler::SharedBound::Give(size_t count, size_t bytes) {
  std::lock_guard lock(lock_);
  count_ -= count;
  bytes_ -= bytes;
}

size_t WebMidiScheduler::SharedBound::PendingCount() const {
  std::lock_guard lock(lock_);
  return count_;
}

WebMidiScheduler::WebMidiScheduler(Sender send, size_t max_pending, SharedBound* shared)
    : send_(std::move(send)),
      max_pending_(max_pending),
      shared_(shared),
      // Program time is the monotonic clock in microseconds, the clock's own reading.
      timer_id_(platform::SystemTimers().StartTimer(
          platform::TimerService::kNever, [this](uint64_t now) { return SendDue(now); })) {
  if (timer_id_ == 0) ErrorLog::Append("midiSend: no timer could be started; nothing is sent");
}

WebMidiScheduler::~WebMidiScheduler() {
  Shutdown();
}

bool WebMidiScheduler::Schedule(int device, uint64_t due_us, MidiMessages messages) {
  const size_t count = messages.messages.size();
  const size_t bytes = messages.bytes.size();
  // A time already past goes behind what is due now rather than ahead of it.
  const uint64_t key = std::max(due_us, ProgramTimeNow());
  bool shared_refused = false;
  {
    std::lock_guard lock(lock_);
    if (stopping_) return false;
    const bool own_room =
        count <= max_pending_ - pending_count_ && bytes <= kMaxPendingBytes - pending_bytes_;
    shared_refused = own_room && shared_ != nullptr && !shared_->Take(count, bytes);
    if (own_room && !shared_refused) {
      refusal_logged_ = false;
      const bool first = pending_.empty() || key < pending_.begin()->first;
      pending_.emplace(key, Batch{device, std::move(messages)});
      pending_count_ += count;
      pending_bytes_ += bytes;
      // Only a new first batch changes how long the timer sleeps.
      if (first) platform::SystemTimers().WakeBy(timer_id_, key);
      return true;
    }
    if (refusal_logged_) return false;
    refusal_logged_ = true;
  }
  if (shared_refused)
    ErrorLog::Append("midiSend: " + std::to_string(SharedBound::kMaxPending) + " messages or " +
                     std::to_string(SharedBound::kMaxPendingBytes) +
                     " bytes are waiting to be sent for all pages together; further scheduled "
                     "messages are refused until some have gone out");
  else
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
      size_t bytes = 0;
      for (size_t i = batch.next; i < batch.messages.messages.size(); ++i)
        bytes += batch.messages.messages[i].length;
      Release(batch.messages.messages.size() - batch.next, bytes);
      it = pending_.erase(it);
    }
  }
  // A message taken before the drop may be on its way out: wait for it.
  std::lock_guard sending(send_lock_);
}

void WebMidiScheduler::Release(size_t count, size_t bytes) {
  pending_count_ -= count;
  pending_bytes_ -= bytes;
  if (shared_ != nullptr) shared_->Give(count, bytes);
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
  uint32_t timer_id = 0;
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    pending_.clear();
    Release(pending_count_, pending_bytes_);
    timer_id = std::exchange(timer_id_, 0);
  }
  // Outside the locks, which a callback in progress needs to finish.
  if (timer_id != 0) platform::SystemTimers().StopTimer(timer_id);
}

uint64_t WebMidiScheduler::SendDue(uint64_t now_us) {
  for (;;) {
    // One message per hold of the locks: whoever schedules or drops waits for one at most.
    std::unique_lock sending(send_lock_);
    std::unique_lock lock(lock_);
    if (stopping_ || pending_.empty()) return platform::TimerService::kNever;
    if (pending_.begin()->first > now_us) return pending_.begin()->first;
    const auto first = pending_.begin();
    Batch& batch = first->second;
    const int device = batch.device;
    const MidiMessages::Range range = batch.messages.messages[batch.next++];
    const std::span<const uint8_t> bytes = batch.messages.Message(range);
    message_.assign(bytes.begin(), bytes.end());
    Release(1, range.length);
    if (batch.next == batch.messages.messages.size()) pending_.erase(first);
    lock.unlock();
    // A send that fails is reported, and the messages after it still go out.
    platform::GuardThreadBoundary("Web MIDI scheduled messages", [&] { send_(device, message_); });
    // A long system-exclusive message's room is not kept for the short ones after it.
    if (message_.capacity() > kKeptMessageBytes) std::vector<uint8_t>().swap(message_);
  }
}

}  // namespace tremolynx
