#pragma once

#include <QObject>
#include <QPointer>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/midi_in_device.h"

namespace tremolynx {

class MovieBridge;

// The input devices a page opened through Web MIDI ("midiOpenInput"), each opened by the program
// for the page itself, apart from the input ports the user chose for the movie's own relay. Every
// message is stamped with the program time as it arrives, on the device's thread, handed to the
// user-interface thread and set as "midiMessage"; system-exclusive messages only while they are
// enabled for the page (SetSystemExclusive).
//
// System-exclusive input arrives in buffers queued on the device (kBuffersPerInput of
// kBufferBytes each); a message longer than the buffers queued at that moment loses its end and
// is dropped whole, as is one longer than kMaxSystemExclusiveBytes. The buffers are queued again
// from the user-interface thread.
//
// The messages waiting for the user-interface thread are bounded (kMaxWaiting): past that newer
// ones are dropped, never waited for, and the next delivery writes one line to the error log.
//
// Threads: everything but the devices' callbacks on the user-interface thread.
class WebMidiInputs : public QObject {
  Q_OBJECT

 public:
  static constexpr size_t kBuffersPerInput = 4;
  static constexpr uint32_t kBufferBytes = 65536;
  static constexpr size_t kMaxSystemExclusiveBytes = 1024 * 1024;
  static constexpr size_t kMaxWaiting = 65536;

  // `bridge` must outlive this.
  explicit WebMidiInputs(MovieBridge& bridge, QObject* parent = nullptr);
  // Closes every input.
  ~WebMidiInputs() override;

  // Opens input device `device` and starts relaying it; true when it is open (also when it was
  // open already), false when the device cannot be opened.
  bool Open(int device);
  // Stops relaying it and closes it; nothing when it is not open.
  void Close(int device);
  // Closes every input and drops what they sent that has not been set yet.
  void CloseAll();
  bool IsOpen(int device) const;

  // Whether system-exclusive messages are relayed; not by default.
  void SetSystemExclusive(bool enabled) { system_exclusive_ = enabled; }

 private:
  class Input;
  // One message as it arrived.
  struct Arrived {
    int device;
    uint64_t time_us;
    std::vector<uint8_t> bytes;
  };

  // On a device's thread.
  void Push(Arrived message);
  void PostDrain();
  // On the user-interface thread: queues the buffers that came back, sets the variables.
  void Drain();

  MovieBridge& bridge_;
  std::atomic<bool> system_exclusive_{false};
  std::map<int, std::unique_ptr<Input>> inputs_;

  std::mutex lock_;  // guards waiting_, dropped_ and drain_posted_
  std::vector<Arrived> waiting_;
  uint64_t dropped_ = 0;
  bool drain_posted_ = false;
};

}  // namespace tremolynx
