#pragma once

#include <atomic>
#include <cstdint>

namespace tremolynx::platform {

// A buffer that an input device fills with system-exclusive bytes. The owner allocates the
// header and its data and keeps both alive until the device has handed the header back (done
// flag set) or has been closed.
struct MidiHeader {
  static constexpr uint32_t kDone = 1;      // the device has handed the buffer back
  static constexpr uint32_t kPrepared = 2;  // may be queued
  static constexpr uint32_t kInQueue = 4;   // queued on a device

  uint8_t* data = nullptr;
  uint32_t buffer_length = 0;
  uint32_t bytes_recorded = 0;
  uintptr_t user = 0;
  // Written by the driver's thread when it hands the buffer back, read by the owner's.
  std::atomic<uint32_t> flags{0};

  bool IsDone() const { return (flags.load(std::memory_order_acquire) & kDone) != 0; }
};

// Preparing marks a header as ready to be queued and clears its done flag.
inline void PrepareHeader(MidiHeader& header) {
  header.flags.store(MidiHeader::kPrepared, std::memory_order_release);
}

inline void UnprepareHeader(MidiHeader& header) {
  header.flags.fetch_and(~MidiHeader::kPrepared, std::memory_order_acq_rel);
}

}  // namespace tremolynx::platform
