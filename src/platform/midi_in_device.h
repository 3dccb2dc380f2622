#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/midi_messages.h"

namespace tremolynx::platform {

// A buffer that an input device fills with system-exclusive bytes. The owner allocates it and
// its data and keeps both alive until the device has handed it back (IsDone) or has been closed.
struct SysexBuffer {
  static constexpr uint32_t kDone = 1;     // the device has handed the buffer back
  static constexpr uint32_t kInQueue = 2;  // queued on a device

  uint8_t* data = nullptr;
  uint32_t buffer_length = 0;
  uint32_t bytes_recorded = 0;
  // Written by the driver's thread when it hands the buffer back, read by the owner's.
  std::atomic<uint32_t> flags{0};

  bool IsDone() const { return (flags.load(std::memory_order_acquire) & kDone) != 0; }
};

// What an open input device tells its owner. Both calls run on the driver's thread (or on the
// owner's, during MidiInDevice::Reset and destruction) with the device's lock held, so they must
// not call back into the device.
class MidiInListener {
 public:
  // A message of one to three bytes (not system exclusive), packed as by PackShortMessage;
  // `milliseconds` counts from the device's Start.
  virtual void OnShortMessage(uint32_t message, uint32_t milliseconds) = 0;
  // A queued buffer handed back, done: filled with bytes_recorded bytes of a system-exclusive
  // message, or empty when input was reset or the device closed.
  virtual void OnLongMessage(const SysexBuffer& buffer) = 0;

 protected:
  ~MidiInListener() = default;
};

// An open MIDI input device. Drivers derive from it and feed what they receive through
// DeliverShort and DeliverLong from their own thread; this base hands it to the listener and
// fills the owner's queued system-exclusive buffers.
//
// Threads: Start, Reset and AddBuffer come from the owner's threads, Deliver* from the driver's.
// One lock serialises them and is held while the listener runs, so once the destructor has
// passed that lock no listener call is running or will run.
class MidiInDevice {
 public:
  // `listener` may be nullptr (input is then dropped); otherwise it must outlive the device.
  explicit MidiInDevice(MidiInListener* listener);
  virtual ~MidiInDevice();
  MidiInDevice(const MidiInDevice&) = delete;
  MidiInDevice& operator=(const MidiInDevice&) = delete;

  // Input is dropped until the device is started.
  void Start();
  // Stops input and hands every queued buffer back (done, through OnLongMessage), in queue
  // order, on the calling thread.
  void Reset();
  // Queues a buffer for system-exclusive data, clearing its recorded count. Returns false,
  // queuing nothing, when the buffer is already queued. Takes the lock, so a buffer handed back
  // is re-queued only after the listener call that got it has returned.
  bool AddBuffer(SysexBuffer& buffer);

 protected:
  // A message of one to three bytes (not system exclusive), packed as by PackShortMessage.
  void DeliverShort(uint32_t message);
  // A whole system-exclusive message, 0xF0 to 0xF7. It fills queued buffers one after another;
  // bytes for which no buffer is queued are lost, as with any driver that runs out of buffers.
  // Returns false when bytes were lost (or input is stopped).
  bool DeliverLong(std::span<const uint8_t> bytes);
  // Derived destructors call this before they tear down their source, so that input still on
  // its way is dropped instead of reaching a half-destroyed device.
  void StopDelivery();

 private:
  void HandBackLocked(SysexBuffer& buffer);

  std::mutex lock_;
  MidiInListener* const listener_;
  bool started_ = false;
  bool stopped_ = false;
  uint32_t start_tick_ = 0;
  std::vector<SysexBuffer*> queue_;
};

}  // namespace tremolynx::platform
