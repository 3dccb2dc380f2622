#pragma once

#include <QString>
#include <exception>
#include <string>
#include <utility>

namespace tremolynx {

// The error log: one line per exception that reached the program's handlers (its message, nothing
// else), appended to "<executable path without extension>.log", or to the same name in the user's
// state folder when the executable's folder cannot be written. Never shown to the user.
//
// Threads: Append may be called from any thread; the rest from the user-interface thread.
class TErrorLog {
 public:
  // Where the log goes; set once at start-up. Until then, and when neither place can be
  // written, messages go to stderr.
  static void SetExecutablePath(const QString& executablePath);
  static QString Path();

  static void Append(const std::string& message);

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
