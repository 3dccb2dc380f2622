/*
 * Queues the owner's system-exclusive buffers, fills them from the front as input arrives and
 * reports to the listener. One mutex covers the queue and both state flags: Start lets input
 * through and Reset stops it again, while stopped_, once set, is never cleared.
 */
#include "platform/midi_in_device.h"

#include <algorithm>
#include <cstring>

#include "platform/tick_count.h"

namespace tremolynx::platform {

MidiInDevice::MidiInDevice(MidiInListener* listener) : listener_(listener) {
  // Room for the owner's buffers, so that queuing never allocates while input runs.
  queue_.reserve(8);
}

MidiInDevice::~MidiInDevice() {
  // Buffers still queued belong to the owner, who waits for them to come back done.
  std::lock_guard lock(lock_);
  stopped_ = true;
  while (!queue_.empty()) HandBackLocked(*queue_.front());
}

void MidiInDevice::Start() {
  std::lock_guard lock(lock_);
  if (stopped_) return;
  started_ = true;
  // A repeated Start moves the zero point of the message times.
  start_tick_ = TickCount();
}

void MidiInDevice::Reset() {
  std::lock_guard lock(lock_);
  started_ = false;
  while (!queue_.empty()) HandBackLocked(*queue_.front());
}

bool MidiInDevice::AddBuffer(SysexBuffer& buffer) {
  const uint32_t flags = buffer.flags.load(std::memory_order_acquire);
  if ((flags & SysexBuffer::kInQueue) != 0) return false;
  std::lock_guard lock(lock_);
  buffer.bytes_recorded = 0;
  buffer.flags.store((flags & ~SysexBuffer::kDone) | SysexBuffer::kInQueue,
                     std::memory_order_release);
  queue_.push_back(&buffer);
  return true;
}

void MidiInDevice::DeliverShort(uint32_t message) {
  std::lock_guard lock(lock_);
  if (!started_ || stopped_ || listener_ == nullptr) return;
  listener_->OnShortMessage(message, TicksBetween(start_tick_, TickCount()));
}

bool MidiInDevice::DeliverLong(std::span<const uint8_t> bytes) {
  std::lock_guard lock(lock_);
  if (!started_ || stopped_) return false;
  // A message longer than the front buffer spills into the next: 10 bytes over two 8-byte buffers
  // record 8, then 2. HandBackLocked pops the front, so the loop advances even past a buffer of
  // length zero.
  while (!bytes.empty() && !queue_.empty()) {
    SysexBuffer& buffer = *queue_.front();
    const size_t count = std::min<size_t>(bytes.size(), buffer.buffer_length);
    if (count > 0) std::memcpy(buffer.data, bytes.data(), count);
    buffer.bytes_recorded = static_cast<uint32_t>(count);
    bytes = bytes.subspan(count);
    HandBackLocked(buffer);
  }
  return bytes.empty();
}

void MidiInDevice::StopDelivery() {
  std::lock_guard lock(lock_);
  stopped_ = true;
}

// `buffer` must be the queue's front, since that is the entry erased. The release store comes
// after the data and count are written, so a thread that sees kDone sees them too.
void MidiInDevice::HandBackLocked(SysexBuffer& buffer) {
  queue_.erase(queue_.begin());
  uint32_t flags = buffer.flags.load(std::memory_order_acquire);
  buffer.flags.store((flags & ~SysexBuffer::kInQueue) | SysexBuffer::kDone,
                     std::memory_order_release);
  if (listener_ != nullptr) listener_->OnLongMessage(buffer);
}

}  // namespace tremolynx::platform
