#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

extern char** environ;

namespace tremolynx::testing {

// Starts a program found on the PATH with its output dropped, and with `quiet` its complaints
// too. Returns its process id, or -1 with posix_spawn's error in `error` (when given).
inline pid_t SpawnFromPath(std::vector<std::string> args, bool quiet, int* error = nullptr) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != nullptr) *error = failed;
  return failed == 0 ? pid : -1;
}

}  // namespace tremolynx::testing
