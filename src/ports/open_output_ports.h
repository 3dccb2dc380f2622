#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tremolynx {

class PhysicalOutputPort;

// The process-wide list of open output devices. It owns its physical ports. A port's device
// events find the port again by its index, so the index never changes while the port lives. A
// destroyed port leaves its entry empty; the next new port takes the lowest empty entry, so the
// list is as long as the most devices ever open at once, however often devices open and close.
// When the last entry empties, the list is discarded and the next port starts again at index 0.
// Ports still listed when the process ends are destroyed then (device reset and closed).
//
// Threads: any thread, holding a Guard, which every operation demands; results stay valid only
// while that Guard lives.
class OpenOutputPorts {
 public:
  // Holds the list's lock for its lifetime. The lock is recursive because device notifications,
  // which look ports up here, arrive synchronously while the list is being changed on the same
  // thread. Lock order: a MidiOutputPort's lock, then this, then a device's lock.
  class Guard {
   public:
    Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    std::lock_guard<std::recursive_mutex> lock_;
  };

  static bool Exists(const Guard& list);
  // Entries, empty ones included; 0 when the list does not exist.
  static size_t Count(const Guard& list);
  // The port at `index`, or nullptr for an empty entry or an index out of range.
  static PhysicalOutputPort* At(const Guard& list, size_t index);
  // The first port, from index 0, whose PortId equals `port_id`.
  static PhysicalOutputPort* Find(const Guard& list, int32_t port_id);

  // Puts the port in the lowest empty entry, or appends one, creating the list if needed; returns
  // the entry's index. When it throws (out of memory), the port is deleted and nothing changed.
  static int32_t Add(const Guard& list, std::unique_ptr<PhysicalOutputPort> port);
  // Empties the entry, deleting its port, and discards the list when no port is left.
  static void Remove(const Guard& list, int32_t index);
};

}  // namespace tremolynx
