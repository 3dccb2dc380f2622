#include "support/jack_server.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// The last few lines jackd wrote, for a test that cannot have a server.
std::string LastLines(const std::string& path) {
  std::ifstream log(path);
  std::deque<std::string> lines;
  for (std::string line; std::getline(log, line);) {
    if (line.empty()) continue;
    lines.push_back(line);
    if (lines.size() > 5) lines.pop_front();
  }
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : " | ") + line;
  return text.empty() ? "nothing" : text;
}

// Starts jackd with its output dropped. It gets SIGTERM when this thread ends, so that a test
// process killed by its timeout leaves no server behind. Returns -1 with the error in `error`.
pid_t SpawnJackd(std::vector<std::string> args, const char* log_path, int* error) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error = errno;
    return -1;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: the test process has threads.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const int log = open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(log, 1);
    dup2(log, 2);
    execvp(argv[0], argv.data());
    const int failed = errno;
    (void)!write(report[1], &failed, sizeof failed);
    _exit(127);
  }
  close(report[1]);
  *error = pid < 0 ? errno : 0;
  if (pid > 0 && read(report[0], error, sizeof *error) == sizeof *error) waitpid(pid, nullptr, 0);
  close(report[0]);
  return *error == 0 ? pid : -1;
}

// Whether the jackd on the PATH is jackd2's, whose own version line names it "jackdmp".
bool IsJackd2() {
  FILE* version = popen("jackd --version 2>&1", "r");
  if (version == nullptr) return false;
  std::string text;
  char chunk[256];
  while (fgets(chunk, sizeof chunk, version) != nullptr) text += chunk;
  pclose(version);
  return text.find("jackdmp") != std::string::npos;
}

}  // namespace

JackServer::JackServer() {
  using namespace std::chrono_literals;
  const std::string name = "tremolynx-test-" + std::to_string(getpid());
  setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  jack_set_error_function(&Quiet);
  jack_set_info_function(&Quiet);

  // Options that jackd2's jackd and jackd1's read alike. Not in real time, although that keeps
  // its clients from being late for their cycles on a busy machine: jackd2's clients then
  // deadlock now and then in jack_client_close when two processes open and close clients at
  // once, as a test and its program listing the devices do. Nor with a longer period than 256
  // frames (5.3 ms): jackd2 changes its graph at cycle boundaries, and client opens time out.
  std::vector<std::string> args = {"jackd", "-n", name, "--no-realtime"};
  // jackd2 by default does not wait for its clients: a client late for its cycle has that cycle
  // dropped, and a client reading its MIDI meanwhile reads its port's last events again (a note
  // played once arrives several times) or misses new ones. On a busy machine without real-time
  // threads that happens about once a second; in synchronous mode the server waits for the
  // clients instead, as jackd1 always does. It waits up to ten times the client timeout out of
  // real time, 2 s here, which is also how long a killed client holds the server up: the tests end
  // their programs with SIGTERM, so that their clients close.
  if (IsJackd2()) {
    for (const char* option : {"-S", "-t", "200"}) args.emplace_back(option);
  }
  for (const char* driver : {"-d", "dummy", "-p", "256"}) args.emplace_back(driver);
  int error = 0;
  const char* temporary = std::getenv("TMPDIR");
  log_path_ = std::string(temporary != nullptr ? temporary : "/tmp") + "/" + name + ".log";
  pid_ = SpawnJackd(std::move(args), log_path_.c_str(), &error);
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
                 "); it said: " + LastLines(log_path_);
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  problem_ = "jackd did not answer within 10 s; it said: " + LastLines(log_path_);
}

JackServer::~JackServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!log_path_.empty()) unlink(log_path_.c_str());
}

}  // namespace tremolynx::testing
