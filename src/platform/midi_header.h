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

  uint8_t* Data = nullptr;
  uint32_t BufferLength = 0;
  uint32_t BytesRecorded = 0;
  uintptr_t User = 0;
  // Written by the driver's thread when it hands the buffer back, read by the owner's.
  std::atomic<uint32_t> Flags{0};

  bool IsDone() const { return (Flags.load(std::memory_order_acquire) & kDone) != 0; }
};

// Preparing marks a header as ready to be queued and clears its done flag.
inline void PrepareHeader(MidiHeader& header) {
  header.Flags.store(MidiHeader::kPrepared, std::memory_order_release);
}

inline void UnprepareHeader(MidiHeader& header) {
  header.Flags.fetch_and(~MidiHeader::kPrepared, std::memory_order_acq_rel);
}

}  // namespace tremolynx::platform
