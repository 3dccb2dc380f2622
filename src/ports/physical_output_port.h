#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/midi_out.h"

namespace tremolynx {

class TMidiOutputPort;

// One open output device, shared by every TMidiOutputPort that names it. It remembers, per
// channel, the current program and the last value sent for every controller, so that resets and
// program changes send only what differs. Owned by OpenOutputPorts.
//
// Threads: Users and the lifetime are changed under OpenOutputPorts::Lock(); the message stream
// and Programs/Controllers under Lock, which every sender holds around a send and its record.
class TPhysicalOutputPort {
 public:
  ~TPhysicalOutputPort();

  // Lists a new physical port for `portId` in OpenOutputPorts with `firstUser` in slot 0 and
  // opens the device. When opening fails in any way, the half-made port is destroyed again (its
  // entry emptied) and EMidiOutputPort ("Unable to open port") is raised; an exception that is
  // not a std::exception passes unchanged. The caller holds OpenOutputPorts::Lock().
  static TPhysicalOutputPort* Create(int32_t portId, TMidiOutputPort* firstUser);

  // Takes the lowest empty slot, or appends one; returns the slot. Holds the list lock.
  int32_t AddUser(TMidiOutputPort* user);
  // Frees the slot; when it was the last user, destroys this port (do not touch it afterwards).
  // The caller holds OpenOutputPorts::Lock().
  void RemoveUser(int32_t slot);
  // Resets and closes the device and empties this port's entry in OpenOutputPorts, which
  // deletes it. The caller holds OpenOutputPorts::Lock().
  void Destroy();

  std::unique_ptr<platform::MidiOut> Handle;
  int32_t PortId = 0;
  int32_t ListIndex = -1;
  std::vector<TMidiOutputPort*> Users;
  std::array<uint8_t, 16> Programs{};
  std::array<std::array<int32_t, 128>, 16> Controllers{};
  std::mutex Lock;

 private:
  explicit TPhysicalOutputPort(int32_t portId);

  static void Notify(uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t param2);
};

}  // namespace tremolynx
