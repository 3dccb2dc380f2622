#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>

// The D-Bus connection's type, kept out of this header: only realtime_kit_client.cpp includes
// the D-Bus library.
struct DBusConnection;

namespace tremolynx::platform {

// A client of RealtimeKit, the desktop's service that gives real-time scheduling (or a raised
// nice value) to threads of processes that may not raise themselves, as audio programs of an
// ordinary user need. The service lives on the system bus; it grants only within its own bounds
// and only to a process that has limited its real-time CPU time (RLIMIT_RTTIME) to at most the
// service's RTTimeUSecMax, which MakeThreadRealtime therefore sets first. The limit is the
// process's: a real-time thread of ours that runs that long without sleeping ends the process,
// which is how the service keeps a runaway thread from freezing the desktop.
//
// Threads: any thread may call; calls are serialized on one connection, opened at the first call
// and opened again after the bus has gone away.
class RealtimeKitClient {
 public:
  // The service's names on the bus; peers rely on them.
  static constexpr const char* kServiceName = "org.freedesktop.RealtimeKit1";
  static constexpr const char* kObjectPath = "/org/freedesktop/RealtimeKit1";
  static constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";

  // `bus_address` is a D-Bus address; empty means the system bus (which DBUS_SYSTEM_BUS_ADDRESS
  // moves, as for every D-Bus client).
  explicit RealtimeKitClient(std::string bus_address = {});
  ~RealtimeKitClient();
  RealtimeKitClient(const RealtimeKitClient&) = delete;
  RealtimeKitClient& operator=(const RealtimeKitClient&) = delete;

  // Asks for real-time scheduling of the thread with kernel id `thread_id` (of this process) at
  // `priority`, lowered to the service's highest. Returns false, with the reason in `error`, when
  // there is no service, it refuses, or the limit on real-time CPU time cannot be set.
  bool MakeThreadRealtime(pid_t thread_id, int priority, std::string* error);
  // Asks for the nice value `nice` for the thread, raised to the service's lowest if below it.
  bool MakeThreadHighPriority(pid_t thread_id, int nice, std::string* error);

 private:
  // The service's bounds, read once per connection.
  struct Bounds {
    int32_t max_realtime_priority = 0;
    int32_t min_nice_level = 0;
    int64_t rttime_usec_max = 0;
  };

  bool ConnectLocked(std::string* error);
  bool ReadBoundsLocked(std::string* error);
  void DisconnectLocked();

  const std::string bus_address_;
  std::mutex lock_;
  DBusConnection* connection_ = nullptr;
  bool bounds_read_ = false;
  Bounds bounds_;
};

}  // namespace tremolynx::platform
