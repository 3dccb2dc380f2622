#pragma once

#include <jack/jack.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/jack/jack_client_handle.h"

namespace tremolynx::platform {

// A client of ours that stays on the JACK server with no ports, to hear of every port registered
// or unregistered there (but those of our own clients) and of the server's end, and to list the server's ports without opening a
// client for each listing.
//
// Threads: `on_change` runs on the library's threads, and must neither block nor call into JACK.
// The destructor closes the client, which returns once those threads are done.
class JackPortWatch {
 public:
  // nullptr when no server runs or it refuses the client.
  static std::unique_ptr<JackPortWatch> Open(const std::string& client_name,
                                             std::function<void()> on_change);
  ~JackPortWatch();
  JackPortWatch(const JackPortWatch&) = delete;
  JackPortWatch& operator=(const JackPortWatch&) = delete;

  // Full names of the server's MIDI ports with `flags` (JackPortIsInput: those one plays into).
  std::vector<std::string> ListPorts(unsigned long flags) const;
  // True once the server has gone away; the watch tells nothing more.
  bool ServerGone() const { return handle_->ServerGone(); }

  // The same list through a client opened for it alone: empty when no server runs.
  static std::vector<std::string> ListPortsOnce(const std::string& client_name,
                                                unsigned long flags);

 private:
  explicit JackPortWatch(std::function<void()> on_change);
  static void OnPortRegistration(jack_port_id_t id, int, void* self);

  const std::function<void()> on_change_;
  std::unique_ptr<JackClientHandle> handle_;
  // The library's client, for the notification thread's lookups while the client is open.
  jack_client_t* client_ = nullptr;
};

}  // namespace tremolynx::platform
