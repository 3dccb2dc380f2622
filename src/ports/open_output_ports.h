#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tremolynx {

class TPhysicalOutputPort;

// The process-wide list of open output devices. It owns its physical ports. A new port is always
// appended; a destroyed port leaves its entry empty, never reused, so that an index handed to a
// device as its callback instance keeps naming the same port. When the last entry empties, the
// list is discarded and the next port starts again at index 0. Ports still listed when the
// process ends are destroyed then (device reset and closed).
//
// Every call, and every compound use of the results, must hold Lock(). It is recursive because
// device notifications, which look ports up here, arrive synchronously while the list is being
// changed on the same thread.
class OpenOutputPorts {
 public:
  static std::recursive_mutex& Lock();

  static bool Exists();
  // Entries, empty ones included; 0 when the list does not exist.
  static size_t Count();
  // The port at `index`, or nullptr for an empty entry or an index out of range.
  static TPhysicalOutputPort* At(size_t index);
  // The first port, from index 0, whose PortId equals `portId`.
  static TPhysicalOutputPort* Find(int32_t portId);

  // Creates the list if needed; returns the new entry's index.
  static int32_t Append(std::unique_ptr<TPhysicalOutputPort> port);
  // Empties the entry, deleting its port, and discards the list when no port is left.
  static void Remove(int32_t index);
};

}  // namespace tremolynx
