#pragma once

#include <QString>

namespace tremolynx {

// Where the movie's commands are echoed for a user who watches them (the debug window).
//
// Threads: user-interface thread only.
class DebugSink {
 public:
  virtual ~DebugSink() = default;

  // One command, as "<command> : <args>"; dropped while nobody watches.
  virtual void AddLine(const QString& line) = 0;
  // "showDebug": the echo is put in front of the user.
  virtual void Show() = 0;
};

}  // namespace tremolynx
