#pragma once

namespace tremolynx::platform {

// What OpenRegularFile found: a descriptor, or why there is none.
struct RegularFileOpen {
  int handle = -1;
  int error = 0;             // errno of the failed open or fstat; 0 otherwise
  bool not_regular = false;  // something is there, but no regular file
  bool directory = false;    // ... and it is a directory
};

// Opens `path` with the open(2) `flags` (O_CLOEXEC is added) only when it is a regular file, and
// never waits: opening a FIFO waits for its other end and opening a device can act on it (a tape
// rewinds), so a path from outside must not reach open(2) unless it names a regular file. The
// path is looked at first; the open is non-blocking in case it changed meanwhile, and the handle
// is looked at again. The descriptor returned is back in blocking mode. Any thread.
RegularFileOpen OpenRegularFile(const char* path, int flags, int mode);

}  // namespace tremolynx::platform
