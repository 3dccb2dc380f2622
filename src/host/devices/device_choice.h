#pragma once

#include <cstdint>

namespace tremolynx {

class MidiOutputPort;

// What the configuration dialog may see and change of the program's MIDI devices.
//
// Threads: user-interface thread only.
class DeviceChoice {
 public:
  virtual ~DeviceChoice() = default;

  // The output device the program plays on.
  virtual int32_t OutputDeviceId() const = 0;
  // The user's choice: the output port's device and the default device of file playback both
  // become `port_id`, and the settings are saved. Raises "Unable to open port" when an active port
  // cannot open the device: the port then keeps the new number, inactive, the default device stays
  // as it was and nothing is saved yet.
  virtual void ChooseOutputDevice(int32_t port_id) = 0;
  // The program's output port, which the test melody borrows and gives back to its device.
  virtual MidiOutputPort& OutputPort() = 0;
  virtual bool InputPortOpen(int port) const = 0;
  virtual void SetInputPortEnabled(int port, bool enabled) = 0;
};

}  // namespace tremolynx
