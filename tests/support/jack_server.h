#pragma once

#include <sys/types.h>

#include <string>

namespace tremolynx::testing {

// A JACK server of the test's own (dummy audio driver, no real-time scheduling), under a name of
// its own so that it never meets a user's server. Every JACK client of the process, and of child
// processes started afterwards, uses it. Any JACK whose server is the `jackd` command serves:
// jackd2 and jackd1 take the same options. Running() is false where jackd is missing (PipeWire's
// JACK has none) or will not start; the test then skips, giving Problem() as the reason, with the
// last words of jackd's log (kept in TMPDIR while the server runs). The server ends with the
// object, or with the thread that made it.
class JackServer {
 public:
  JackServer();
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool Running() const { return running_; }
  // Why no server runs, for a skipped test's message; empty while one runs.
  const std::string& Problem() const { return problem_; }

 private:
  pid_t pid_ = -1;
  std::string log_path_;
  bool running_ = false;
  std::string problem_;
};

}  // namespace tremolynx::testing
