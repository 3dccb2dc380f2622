#pragma once

#include <QString>

namespace tremolynx {

// Keeps a second program from starting beside a running one: a link to the program clicked while
// it runs starts it again, and that start must end quietly, before it shows a window or opens a
// device. The lock is flock(2) on a file; the kernel drops it however its holder ends (a crash,
// a kill), so it never outlives the program. The file itself stays: unlocked, it is no lock.
//
// One lock per bridge port, so that programs on different ports (tests, a machine where the
// default port is taken) run side by side; and per user, as it lives in the user's runtime folder.
//
// Threads: any; one object belongs to one thread.
class InstanceLock {
 public:
  // Tries to take the lock at `path` at once, without waiting.
  explicit InstanceLock(const QString& path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Whether someone else holds the lock. A lock that cannot be made at all (no runtime folder, a
  // file that cannot be opened) is held by nobody: better two programs than none.
  bool HeldByAnother() const { return held_by_another_; }

  // "<the user's runtime folder>/tremolynx-<port>.lock".
  static QString PathForPort(quint16 port);

 private:
  int handle_ = -1;
  bool held_by_another_ = false;
};

}  // namespace tremolynx
