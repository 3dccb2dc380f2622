#include "platform/midi_in_device.h"

#include <algorithm>
#include <cstring>

#include "platform/tick_count.h"

namespace tremolynx::platform {

MidiInDevice::MidiInDevice(MidiCallback callback, uintptr_t instance)
    : callback_(callback), instance_(instance) {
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
  start_tick_ = TickCount();
}

void MidiInDevice::Reset() {
  std::lock_guard lock(lock_);
  started_ = false;
  while (!queue_.empty()) HandBackLocked(*queue_.front());
}

bool MidiInDevice::AddBuffer(MidiHeader& header) {
  const uint32_t flags = header.flags.load(std::memory_order_acquire);
  if ((flags & MidiHeader::kPrepared) == 0 || (flags & MidiHeader::kInQueue) != 0) return false;
  std::lock_guard lock(lock_);
  header.bytes_recorded = 0;
  header.flags.store((flags & ~MidiHeader::kDone) | MidiHeader::kInQueue,
                     std::memory_order_release);
  queue_.push_back(&header);
  return true;
}

void MidiInDevice::DeliverShort(uint32_t message) {
  std::lock_guard lock(lock_);
  if (!started_ || stopped_ || callback_ == nullptr) return;
  callback_(midi_message::kInData, instance_, message, TicksBetween(start_tick_, TickCount()));
}

bool MidiInDevice::DeliverLong(std::span<const uint8_t> bytes) {
  std::lock_guard lock(lock_);
  if (!started_ || stopped_) return false;
  while (!bytes.empty() && !queue_.empty()) {
    MidiHeader& header = *queue_.front();
    const size_t count = std::min<size_t>(bytes.size(), header.buffer_length);
    if (count > 0) std::memcpy(header.data, bytes.data(), count);
    header.bytes_recorded = static_cast<uint32_t>(count);
    bytes = bytes.subspan(count);
    HandBackLocked(header);
  }
  return bytes.empty();
}

void MidiInDevice::StopDelivery() {
  std::lock_guard lock(lock_);
  stopped_ = true;
}

void MidiInDevice::HandBackLocked(MidiHeader& header) {
  queue_.erase(queue_.begin());
  uint32_t flags = header.flags.load(std::memory_order_acquire);
  header.flags.store((flags & ~MidiHeader::kInQueue) | MidiHeader::kDone,
                     std::memory_order_release);
  if (callback_ != nullptr)
    callback_(midi_message::kInLongData, instance_, reinterpret_cast<uintptr_t>(&header), 0);
}

}  // namespace tremolynx::platform
