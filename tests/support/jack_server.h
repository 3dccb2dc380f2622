#pragma once

#include <sys/types.h>

namespace tremolynx::testing {

// A JACK server of the test's own (dummy audio driver, no real-time scheduling), under a name of
// its own so that it never meets a user's server. Every JACK client of the process, and of child
// processes started afterwards, uses it. Running() is false where jackd is missing or will not
// start; the test then skips.
class JackServer {
 public:
  JackServer();
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool Running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace tremolynx::testing
