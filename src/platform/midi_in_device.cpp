#include "platform/midi_in_device.h"

#include <algorithm>
#include <cstring>

#include "platform/tick_count.h"

namespace tremolynx::platform {

MidiInDevice::MidiInDevice(MidiCallback callback, uintptr_t instance)
    : FCallback(callback), FInstance(instance) {
  // Room for the owner's buffers, so that queuing never allocates while input runs.
  FQueue.reserve(8);
}

MidiInDevice::~MidiInDevice() {
  // Buffers still queued belong to the owner, who waits for them to come back done.
  std::lock_guard lock(FLock);
  FStopped = true;
  while (!FQueue.empty()) HandBackLocked(*FQueue.front());
}

void MidiInDevice::Start() {
  std::lock_guard lock(FLock);
  if (FStopped) return;
  FStarted = true;
  FStartTick = TickCount();
}

void MidiInDevice::Reset() {
  std::lock_guard lock(FLock);
  FStarted = false;
  while (!FQueue.empty()) HandBackLocked(*FQueue.front());
}

bool MidiInDevice::AddBuffer(MidiHeader& header) {
  const uint32_t flags = header.Flags.load(std::memory_order_acquire);
  if ((flags & MidiHeader::kPrepared) == 0 || (flags & MidiHeader::kInQueue) != 0) return false;
  std::lock_guard lock(FLock);
  header.BytesRecorded = 0;
  header.Flags.store((flags & ~MidiHeader::kDone) | MidiHeader::kInQueue,
                     std::memory_order_release);
  FQueue.push_back(&header);
  return true;
}

void MidiInDevice::DeliverShort(uint32_t message) {
  std::lock_guard lock(FLock);
  if (!FStarted || FStopped || FCallback == nullptr) return;
  FCallback(midi_message::kInData, FInstance, message, TicksBetween(FStartTick, TickCount()));
}

bool MidiInDevice::DeliverLong(std::span<const uint8_t> bytes) {
  std::lock_guard lock(FLock);
  if (!FStarted || FStopped) return false;
  while (!bytes.empty() && !FQueue.empty()) {
    MidiHeader& header = *FQueue.front();
    const size_t count = std::min<size_t>(bytes.size(), header.BufferLength);
    if (count > 0) std::memcpy(header.Data, bytes.data(), count);
    header.BytesRecorded = static_cast<uint32_t>(count);
    bytes = bytes.subspan(count);
    HandBackLocked(header);
  }
  return bytes.empty();
}

void MidiInDevice::StopDelivery() {
  std::lock_guard lock(FLock);
  FStopped = true;
}

void MidiInDevice::HandBackLocked(MidiHeader& header) {
  FQueue.erase(FQueue.begin());
  uint32_t flags = header.Flags.load(std::memory_order_acquire);
  header.Flags.store((flags & ~MidiHeader::kInQueue) | MidiHeader::kDone,
                     std::memory_order_release);
  if (FCallback != nullptr)
    FCallback(midi_message::kInLongData, FInstance, reinterpret_cast<uintptr_t>(&header), 0);
}

}  // namespace tremolynx::platform
