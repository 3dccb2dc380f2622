#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/midi_header.h"
#include "platform/midi_messages.h"

namespace tremolynx::platform {

// An open MIDI input device. Drivers derive from it and feed what they receive through
// DeliverShort and DeliverLong from their own thread; this base turns it into callbacks and
// fills the owner's queued system-exclusive buffers.
//
// Threads: Start, Reset and AddBuffer come from the owner's threads, Deliver* from the driver's.
// One lock serialises them and is held while the callback runs, so once the destructor has
// passed that lock no callback is running or will run. The callback therefore must not call
// back into this device.
class MidiInDevice {
 public:
  MidiInDevice(MidiCallback callback, uintptr_t instance);
  virtual ~MidiInDevice();
  MidiInDevice(const MidiInDevice&) = delete;
  MidiInDevice& operator=(const MidiInDevice&) = delete;

  // Input is dropped until the device is started.
  void Start();
  // Stops input and hands every queued buffer back (done, kInLongData), in queue order, on the
  // calling thread.
  void Reset();
  // Queues a prepared buffer for system-exclusive data, clearing its recorded count. Returns
  // false, queuing nothing, when the header is not prepared or already queued. Takes the lock, so
  // a buffer handed back is re-queued only after the callback that got it has returned.
  bool AddBuffer(MidiHeader& header);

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
  void HandBackLocked(MidiHeader& header);

  std::mutex lock_;
  MidiCallback callback_;
  uintptr_t instance_;
  bool started_ = false;
  bool stopped_ = false;
  uint32_t start_tick_ = 0;
  std::vector<MidiHeader*> queue_;
};

}  // namespace tremolynx::platform
