#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/midi_out.h"
#include "ports/open_output_ports.h"

namespace tremolynx {

class TMidiOutputPort;

// One open output device, shared by every TMidiOutputPort that names it. It remembers, per
// channel, the current program and the last value sent for every controller, so that resets and
// program changes send only what differs. Owned by OpenOutputPorts.
//
// Threads: any thread, under one of two locks that the interface demands, so that nothing here
// can be reached without the right one:
// - the users and the port's lifetime belong to the port list: the calls that touch them take
//   the caller's OpenOutputPorts::Guard;
// - the device's message stream and its records of programs and controllers are reached only
//   through a DeviceLock, which holds the device's lock, so that a send and its record are one
//   step for every other sender.
// PortId never changes and needs neither.
class TPhysicalOutputPort {
 public:
  // One hold of the device's lock, and the only way to send to the device or to read or change
  // its records. Channels are 0-15 and controllers 0-127; the caller has checked them. Allocates
  // nothing. Do not hold one while taking a TMidiOutputPort's lock or the port list's.
  class DeviceLock {
   public:
    explicit DeviceLock(TPhysicalOutputPort& port) : FLock(port.FLock), FPort(port) {}
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Sends one packed short message; the device's result is ignored.
    void Send(uint32_t message) noexcept { FPort.FHandle->ShortMessage(message); }
    platform::MidiOut* Handle() const { return FPort.FHandle.get(); }

    uint8_t Program(uint8_t channel) const { return FPort.FPrograms[channel]; }
    void SetProgram(uint8_t channel, uint8_t program) { FPort.FPrograms[channel] = program; }
    int32_t Controller(uint8_t channel, uint8_t controller) const {
      return FPort.FControllers[channel][controller];
    }
    void SetController(uint8_t channel, uint8_t controller, int32_t value) {
      FPort.FControllers[channel][controller] = value;
    }

   private:
    std::lock_guard<std::mutex> FLock;
    TPhysicalOutputPort& FPort;
  };

  ~TPhysicalOutputPort();
  TPhysicalOutputPort(const TPhysicalOutputPort&) = delete;
  TPhysicalOutputPort& operator=(const TPhysicalOutputPort&) = delete;

  // Lists a new physical port for `portId` in OpenOutputPorts with `firstUser` in slot 0 and
  // opens the device. When opening fails in any way, the half-made port is destroyed again (its
  // entry emptied) and EMidiOutputPort ("Unable to open port") is raised; an exception that is
  // not a std::exception passes unchanged.
  static TPhysicalOutputPort* Create(const OpenOutputPorts::Guard& list, int32_t portId,
                                     TMidiOutputPort* firstUser);

  // Takes the lowest empty slot, or appends one; returns the slot.
  int32_t AddUser(const OpenOutputPorts::Guard& list, TMidiOutputPort* user);
  // Frees the slot; when it was the last user, destroys this port (do not touch it afterwards).
  void RemoveUser(const OpenOutputPorts::Guard& list, int32_t slot);
  // Resets and closes the device and empties this port's entry in OpenOutputPorts, which
  // deletes it.
  void Destroy(const OpenOutputPorts::Guard& list);

  int32_t PortId() const { return FPortId; }

 private:
  explicit TPhysicalOutputPort(int32_t portId);

  static void Notify(uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t param2);

  const int32_t FPortId;
  // Under the port list's lock.
  int32_t FListIndex = -1;
  std::vector<TMidiOutputPort*> FUsers;
  // Under FLock, through a DeviceLock.
  std::mutex FLock;
  std::unique_ptr<platform::MidiOut> FHandle;
  std::array<uint8_t, 16> FPrograms{};
  std::array<std::array<int32_t, 128>, 16> FControllers{};
};

}  // namespace tremolynx
