#pragma once

#include <jack/jack.h>

#include <functional>
#include <memory>
#include <string>

namespace tremolynx::platform {

// One client of ours on a JACK server. Every call of ours into the library that opens, changes or
// closes a client runs through Use, under one lock for the whole process, because of a rule of
// jackd2's library: opening a client while another client of the process has lost its server
// crashes it. So Open first closes every client whose server went, and such a handle reads as
// closed from then on: Use does nothing and says false.
//
// Threads: any, for Open, Use and destruction. The server's threads (cycles, notifications) never
// take the lock, so they may run while it is held, and nothing run under it waits for the lock.
class JackClientHandle {
 public:
  // A client called `name` (the server makes it unique); `on_server_gone`, if any, runs on the
  // library's thread when the server ends and must neither block nor call into JACK. nullptr when
  // no server runs or it refuses the client. Never starts a server.
  static std::unique_ptr<JackClientHandle> Open(const std::string& name,
                                                std::function<void()> on_server_gone = {});
  // Closes the client (which deactivates it first) unless it was closed for its server's end.
  ~JackClientHandle();
  JackClientHandle(const JackClientHandle&) = delete;
  JackClientHandle& operator=(const JackClientHandle&) = delete;

  // Runs `use` with the client under the library's lock; false, without running it, once the
  // client was closed for its server's end.
  bool Use(const std::function<void(jack_client_t*)>& use);
  // True once the server has gone away.
  bool ServerGone() const;

  struct State;  // what the process-wide list keeps of each open client

 private:
  explicit JackClientHandle(std::shared_ptr<State> state);
  const std::shared_ptr<State> state_;
};

}  // namespace tremolynx::platform
