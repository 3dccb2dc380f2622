#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/midi_out.h"
#include "ports/open_output_ports.h"

namespace tremolynx {

class MidiOutputPort;

// One open output device, shared by every MidiOutputPort that names it. It remembers, per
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
class PhysicalOutputPort {
 public:
  // One hold of the device's lock, and the only way to send to the device or to read or change
  // its records. Channels are 0-15 and controllers 0-127; the caller has checked them. Allocates
  // nothing. Do not hold one while taking a MidiOutputPort's lock or the port list's.
  class DeviceLock {
   public:
    explicit DeviceLock(PhysicalOutputPort& port) : lock_(port.lock_), port_(port) {}
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Sends one packed short message; the device's result is ignored.
    void Send(uint32_t message) noexcept { port_.handle_->ShortMessage(message); }
    // Sends one whole system message (see platform::IsWholeSystemMessage); nothing is recorded.
    void SendLong(std::span<const uint8_t> bytes) noexcept { port_.handle_->LongMessage(bytes); }
    platform::MidiOut* Handle() const { return port_.handle_.get(); }

    uint8_t Program(uint8_t channel) const { return port_.programs_[channel]; }
    void SetProgram(uint8_t channel, uint8_t program) { port_.programs_[channel] = program; }
    int32_t Controller(uint8_t channel, uint8_t controller) const {
      return port_.controllers_[channel][controller];
    }
    void SetController(uint8_t channel, uint8_t controller, int32_t value) {
      port_.controllers_[channel][controller] = value;
    }

   private:
    std::lock_guard<std::mutex> lock_;
    PhysicalOutputPort& port_;
  };

  ~PhysicalOutputPort();
  PhysicalOutputPort(const PhysicalOutputPort&) = delete;
  PhysicalOutputPort& operator=(const PhysicalOutputPort&) = delete;

  // Lists a new physical port for `port_id` in OpenOutputPorts with `first_user` in slot 0 and
  // opens the device. When opening fails in any way, the half-made port is destroyed again (its
  // entry emptied) and MidiOutputPortError ("Unable to open port") is raised; an exception that is
  // not a std::exception passes unchanged.
  static PhysicalOutputPort* Create(const OpenOutputPorts::Guard& list, int32_t port_id,
                                    MidiOutputPort* first_user);

  // Takes the lowest empty slot, or appends one; returns the slot.
  int32_t AddUser(const OpenOutputPorts::Guard& list, MidiOutputPort* user);
  // Frees the slot; when it was the last user, destroys this port (do not touch it afterwards).
  void RemoveUser(const OpenOutputPorts::Guard& list, int32_t slot);
  // Resets and closes the device and empties this port's entry in OpenOutputPorts, which
  // deletes it.
  void Destroy(const OpenOutputPorts::Guard& list);

  int32_t PortId() const { return port_id_; }

 private:
  explicit PhysicalOutputPort(int32_t port_id);

  // Passes the device's open or close event to the user in slot 0 of the port listed at
  // `list_index`, if there still is one.
  static void Notify(int32_t list_index, void (MidiOutputPort::*handler)());

  const int32_t port_id_;
  // Under the port list's lock.
  int32_t list_index_ = -1;
  std::vector<MidiOutputPort*> users_;
  // Under lock_, through a DeviceLock.
  std::mutex lock_;
  std::unique_ptr<platform::MidiOut> handle_;
  std::array<uint8_t, 16> programs_{};
  std::array<std::array<int32_t, 128>, 16> controllers_{};
};

}  // namespace tremolynx
