#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "midi/event_data.h"
#include "platform/midi_in_device.h"

namespace tremolynx {

using InputMessageCallback = std::function<void(const EventData& data)>;
using SysexCallback = std::function<void(const uint8_t* data, uint16_t length)>;

// Receives MIDI from up to eight input devices (numbers 0 to 7) and hands every message to its
// owner through events. Each open device has two 64 KiB buffers queued for system-exclusive data.
//
// Threads: SetPortEnabled and destruction belong to the user-interface thread; assign the
// handlers before enabling ports. on_input_message, on_sysex_data and on_system_message run on
// the devices' callback threads and must hand anything else over, never wait for the
// user-interface thread. Buffers handed back by a device are re-queued or released on a thread
// of this input's own, never inside the device's callback.
class MidiInput final : private platform::MidiInListener {
 public:
  static constexpr int kPortCount = 8;
  static constexpr uint32_t kBufferSize = 65536;
  static constexpr int kBuffersPerPort = 2;

  MidiInput();
  // Closes ports 0 to 7 and releases every buffer.
  ~MidiInput();
  MidiInput(const MidiInput&) = delete;
  MidiInput& operator=(const MidiInput&) = delete;

  // Opens or closes input device `port` (0 to 7). A device that is missing or cannot be opened
  // leaves the port closed, silently; numbers outside 0 to 7 are ignored.
  void SetPortEnabled(int port, bool enabled);
  bool IsPortOpen(int port) const;

  InputMessageCallback on_input_message;
  SysexCallback on_sysex_data;
  InputMessageCallback on_system_message;

  // Receive buffers handed to devices and not yet released.
  size_t BufferCount() const;

 private:
  // What the open devices receive, on their callback threads.
  void OnShortMessage(uint32_t message, uint32_t milliseconds) override;
  void OnLongMessage(const platform::SysexBuffer& buffer) override;
  void HandleShortMessage(const EventData& event);

  // The *Locked helpers expect lock_ held.
  void OpenPortLocked(int port);
  void ClosePortLocked(int port);
  void AddBufferLocked(int port);
  void RecycleBuffersLocked();
  void RecycleBuffers();
  void RecyclerLoop();

  struct Buffer {
    platform::SysexBuffer sysex;
    std::unique_ptr<uint8_t[]> data;
    int port = 0;
  };

  // Guards the ports' state and buffers_; never taken on a device's callback thread.
  mutable std::mutex lock_;
  std::array<bool, kPortCount> port_open_{};
  std::array<bool, kPortCount> port_closing_{};
  std::array<std::unique_ptr<platform::MidiInDevice>, kPortCount> handles_;
  std::vector<std::unique_ptr<Buffer>> buffers_;

  // Hand-off from the callbacks to the recycling thread.
  std::mutex recycle_lock_;
  std::condition_variable recycle_wake_;
  bool recycle_requested_ = false;
  bool recycler_stop_ = false;
  std::thread recycler_;
};

}  // namespace tremolynx
