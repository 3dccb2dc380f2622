// Where the tests' JACK server cannot start, the reason they skip with says what this machine's
// JACK lacks: no jackd at all, PipeWire's JACK (which has no server of its own), or a jackd that
// ends at once.
#include "support/jack_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tremolynx {
namespace {

// The PATH of the process, replaced for one scope and put back after it.
class PathOnly {
 public:
  explicit PathOnly(const std::string& folder) {
    const char* old_path = getenv("PATH");
    old_ = old_path != nullptr ? old_path : "";
    setenv("PATH", folder.c_str(), 1);
  }
  ~PathOnly() { setenv("PATH", old_.c_str(), 1); }
  PathOnly(const PathOnly&) = delete;
  PathOnly& operator=(const PathOnly&) = delete;

 private:
  std::string old_;
};

void WriteCommand(const std::filesystem::path& path, const std::string& script) {
  std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
  chmod(path.c_str(), 0755);
}

TEST(JackServer, SaysWhyNoServerRuns) {
  struct Case {
    const char* machine;
    const char* command;  // a stand-in on the PATH, or nothing
    const char* script;
    const char* reason;
  };
  const Case cases[] = {
      {"no JACK", nullptr, "", "no jackd here (scripts/test installs a JACK server"},
      {"PipeWire's JACK only", "pw-jack", "exit 0", "this machine's JACK is PipeWire's"},
      {"a jackd that fails", "jackd", "echo cannot start; exit 3",
       "jackd ended at once (exit status 3); it said: cannot start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    char pattern[] = "/tmp/tremolynx-jack-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern);
    if (c.command != nullptr) WriteCommand(folder / c.command, c.script);
    {
      PathOnly path(folder.string());
      testing::JackServer server;
      EXPECT_FALSE(server.Running());
      EXPECT_NE(server.Problem().find(c.reason), std::string::npos) << server.Problem();
    }
    std::filesystem::remove_all(folder);
  }
}

// jackd2 is asked for its synchronous mode, in which the server waits for late clients instead of
// dropping their cycle (and with it the MIDI they read or write); jackd1 works so anyway and is
// started as before.
TEST(JackServer, StartsJackd2InSynchronousMode) {
  struct Case {
    const char* machine;
    const char* version;
    bool synchronous;
  };
  const Case cases[] = {
      {"jackd2", "jackdmp version 1.9.21 tmpdir /dev/shm protocol 9", true},
      {"jackd1", "jackd version 0.125.0 tmpdir /dev/shm protocol 25", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    char pattern[] = "/tmp/tremolynx-jack-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern);
    const std::filesystem::path args = folder / "args";
    WriteCommand(folder / "jackd", std::string("if [ \"$1\" = --version ]; then echo '") +
                                       c.version + "'; exit 0; fi\necho \"$@\" > " + args.string() +
                                       "\nexit 3");
    {
      PathOnly path(folder.string());
      testing::JackServer server;
      EXPECT_FALSE(server.Running());
    }
    std::string given;
    std::getline(std::ifstream(args), given);
    EXPECT_EQ(given.find(" -S -t 200 ") != std::string::npos, c.synchronous) << given;
    EXPECT_NE(given.find("-d dummy -p 256"), std::string::npos) << given;
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace tremolynx
