#pragma once

#include <QString>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace tremolynx {

// The error log: one line per exception that reached the program's handlers (its message, nothing
// else), appended to "<executable path without extension>.log", or to the same name in the user's
// state folder when the executable's folder cannot be written. Never shown to the user.
//
// A message may carry text from the movie, so the log defends itself: each message is written on
// exactly one line with its control characters escaped and is cut at MaxLineBytes; once the file
// would pass its size limit (1 MiB), it becomes "<name>.log.1", replacing an older one, and a new
// log starts. The log is opened only if it is a regular file, so a FIFO there cannot block.
//
// Threads: Append may be called from any thread; the rest from the user-interface thread.
class ErrorLog {
 public:
  static constexpr size_t kMaxLineBytes = 4096;
  static constexpr qint64 kDefaultMaxFileBytes = 1024 * 1024;

  // Where the log goes; set once at start-up. Until then, and when neither place can be
  // written, messages go to stderr.
  static void SetExecutablePath(const QString& executable_path);
  static QString Path();
  // The size past which the log is rotated; tests make it small.
  static void SetMaxFileBytes(qint64 bytes);

  static void Append(const std::string& message);
  // The line Append writes for `message`, without its line break.
  static std::string Line(std::string_view message);

  // Runs `body`; an exception escaping it is logged instead of going further. Every Qt slot,
  // timer and event handler of the host runs its work through this.
  template <typename Body>
  static void Guard(Body&& body) noexcept {
    try {
      std::forward<Body>(body)();
    } catch (const std::exception& error) {
      Append(error.what());
    } catch (...) {
      Append("Unknown exception");
    }
  }
};

}  // namespace tremolynx
