#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "midi/event_data.h"
#include "platform/midi_header.h"
#include "platform/midi_in_device.h"

namespace tremolynx {

class TMidiOutputPort;

using TOnStepData = std::function<void(const TEventData& data)>;
using TOnSysexData = std::function<void(const uint8_t* data, uint16_t length)>;

// Receives MIDI from up to eight input devices (numbers 0 to 7) and hands every message to its
// owner through events; can echo what it receives to an output device, optionally forced onto
// one channel. Each open device has two 64 KiB buffers queued for system-exclusive data.
//
// Threads: SetPortEnabled, the property writes and destruction belong to the user-interface
// thread; assign the handlers before enabling ports. OnStepData, OnSysexData, OnSystemMessage
// and the echo run on the devices' callback threads and must hand anything else over, never
// wait for the user-interface thread. Buffers handed back by a device are re-queued or released
// on a thread of this component, never inside the device's callback.
class TMidiInput {
 public:
  static constexpr int kPortCount = 8;
  static constexpr uint32_t kBufferSize = 65536;
  static constexpr int kBuffersPerPort = 2;

  TMidiInput();
  // Closes ports 0 to 7, releases every buffer, then destroys the echo port.
  ~TMidiInput();
  TMidiInput(const TMidiInput&) = delete;
  TMidiInput& operator=(const TMidiInput&) = delete;

  // Opens or closes input device `port` (0 to 7). A device that is missing or cannot be opened
  // leaves the port closed, silently; numbers outside 0 to 7 are ignored.
  void SetPortEnabled(int port, bool enabled);
  bool IsPortOpen(int port) const;

  // -2: no echo. Otherwise the device number of an output port owned by this component that
  // every incoming short message is sent to. Can raise "Unable to open port"; the echo port
  // then exists but is inactive.
  int32_t EchoPort() const;
  void SetEchoPort(int32_t value);

  // -1: none. Otherwise the channel put into echoed channel messages.
  int32_t ChannelOverride() const { return FChannelOverride.load(); }
  void SetChannelOverride(int32_t value);

  bool StepMode() const { return FStepMode.load(); }
  void SetStepMode(bool value) { FStepMode = value; }

  TOnStepData OnStepData;
  TOnSysexData OnSysexData;
  TOnStepData OnSystemMessage;

  // Receive buffers handed to devices and not yet released.
  size_t BufferCount() const;

 private:
  static void MidiInCallback(uint32_t message, uintptr_t instance, uintptr_t param1,
                             uintptr_t param2);
  void HandleMessage(uint32_t message, uintptr_t param1);
  void HandleShortMessage(TEventData event);

  // The *Locked helpers expect FLock held.
  void OpenPortLocked(int port);
  void ClosePortLocked(int port);
  void AddBufferLocked(int port);
  void RecycleBuffersLocked();
  void RecycleBuffers();
  void RecyclerLoop();

  struct Buffer {
    platform::MidiHeader Header;
    std::unique_ptr<uint8_t[]> Data;
  };

  // Guards the ports' state and FBuffers; never taken on a device's callback thread.
  mutable std::mutex FLock;
  std::array<bool, kPortCount> FPortOpen{};
  std::array<bool, kPortCount> FPortClosing{};
  std::array<std::unique_ptr<platform::MidiInDevice>, kPortCount> FHandles;
  std::vector<std::unique_ptr<Buffer>> FBuffers;

  // The echo port is replaced on the user-interface thread while callbacks send through it.
  mutable std::mutex FEchoLock;
  std::unique_ptr<TMidiOutputPort> FEchoPort;
  std::atomic<int32_t> FChannelOverride{-1};
  std::atomic<bool> FStepMode{false};

  // Hand-off from the callbacks to the recycling thread.
  std::mutex FRecycleLock;
  std::condition_variable FRecycleWake;
  bool FRecycleRequested = false;
  bool FRecyclerStop = false;
  std::thread FRecycler;
};

}  // namespace tremolynx
