#include "support/jack_server.h"

#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/spawn.h"

namespace tremolynx::testing {

namespace {

void Quiet(const char*) {
}

bool OnPath(const std::string& command) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && access((folder + "/" + command).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Why jackd could not be started at all: PipeWire's JACK has no server a test could start on
// its own; taking the user's session graph instead would mix the tests' ports with the user's.
std::string MissingJackd() {
  if (OnPath("pw-jack"))
    return "no jackd here: this machine's JACK is PipeWire's (pipewire-jack), which has no server "
           "of its own for a test to start, so the tests that need one skip (jackd2 installs "
           "beside PipeWire to run them)";
  return "no jackd here (scripts/test installs a JACK server: jackd2, or jackd1 where that is "
         "the machine's JACK)";
}

}  // namespace

JackServer::JackServer() {
  using namespace std::chrono_literals;
  const std::string name = "tremolynx-test-" + std::to_string(getpid());
  setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  jack_set_error_function(&Quiet);
  jack_set_info_function(&Quiet);

  // Options that jackd2's jackd and jackd1's read alike.
  std::vector<std::string> args = {"jackd", "-n",    name, "--no-realtime",
                                   "-d",    "dummy", "-p", "256"};
  int error = 0;
  pid_ = testing::SpawnFromPath(std::move(args), true, &error);
  if (error != 0) {
    pid_ = -1;
    problem_ = error == ENOENT ? MissingJackd()
                               : std::string("jackd could not be started: ") + std::strerror(error);
    return;
  }

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (jack_client_t* client = jack_client_open("probe", JackNoStartServer, nullptr)) {
      jack_client_close(client);
      running_ = true;
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      problem_ = "jackd ended at once (" +
                 (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                    : "signal " + std::to_string(WTERMSIG(status))) +
                 "); run it by hand to see why: jackd --name test --no-realtime -d dummy";
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  problem_ = "jackd did not answer within 10 s";
}

JackServer::~JackServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace tremolynx::testing
