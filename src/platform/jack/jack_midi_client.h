#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/jack/jack_client_handle.h"

namespace tremolynx::platform {

// One client of the running JACK server with one MIDI port of its own.
//
// Lifetime, which is what this class is for: the server calls `process` on its own real-time
// thread once a cycle, from Activate until the client is destroyed. The destructor deactivates
// the client (which returns once no cycle runs, nor will) before it closes it and its port, so
// an owner that destroys the client first may then free whatever `process` reads. A client torn
// down in any other order can have a cycle still running into freed memory.
class JackMidiClient {
 public:
  enum class Direction { kInput, kOutput };
  // Called once a cycle on the server's thread with the port's buffer for `frames` frames. It
  // must not block (a late client holds up every other client of a synchronous server). An
  // output's is called only in cycles in which its port is connected.
  using Process = void (*)(void* port_buffer, jack_nframes_t frames, void* context);

  // A client called `client_name` (the server makes it unique, "name-01" and so on) with a port
  // called `port_name`; `process` may be nullptr for a port that only has to be there. nullptr
  // when no server runs or it refuses the client or the port. Never starts a server.
  static std::unique_ptr<JackMidiClient> Open(const std::string& client_name,
                                              const std::string& port_name, Direction direction,
                                              Process process = nullptr, void* context = nullptr);
  ~JackMidiClient();
  JackMidiClient(const JackMidiClient&) = delete;
  JackMidiClient& operator=(const JackMidiClient&) = delete;

  // Starts the cycles. False when the server refuses.
  bool Activate();
  // Connects our port with the port called `other` ("client:port"), in our port's direction.
  // Only once active. False when the port is gone or the server refuses.
  bool ConnectTo(const std::string& other);

  // Cycles completed since Activate.
  uint64_t Cycles() const { return cycles_.load(std::memory_order_acquire); }
  // True once the server has gone away; no cycle runs after that.
  bool ServerGone() const { return handle_->ServerGone(); }

 private:
  JackMidiClient(Direction direction, Process process, void* context);
  static int OnProcess(jack_nframes_t frames, void* self);

  const Direction direction_;
  const Process process_;
  void* const context_;
  std::unique_ptr<JackClientHandle> handle_;
  jack_port_t* port_ = nullptr;  // read by the cycles; valid while the client is open
  bool active_ = false;
  std::atomic<uint64_t> cycles_ = 0;
};

}  // namespace tremolynx::platform
