#include "platform/regular_file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tremolynx::platform {

namespace {

RegularFileOpen NotRegular(const struct stat& info) {
  RegularFileOpen result;
  result.NotRegular = true;
  result.Directory = S_ISDIR(info.st_mode);
  return result;
}

}  // namespace

RegularFileOpen OpenRegularFile(const char* path, int flags, int mode) {
  struct stat info {};
  if (::stat(path, &info) == 0 && !S_ISREG(info.st_mode)) return NotRegular(info);
  RegularFileOpen result;
  do {
    result.Handle = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (result.Handle < 0 && errno == EINTR);
  if (result.Handle < 0) {
    result.Error = errno;
    return result;
  }
  if (::fstat(result.Handle, &info) != 0) {
    result.Error = errno;
    ::close(result.Handle);
    result.Handle = -1;
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(result.Handle);
    return NotRegular(info);
  }
  // Reads and writes of a regular file may block as usual.
  ::fcntl(result.Handle, F_SETFL, ::fcntl(result.Handle, F_GETFL) & ~O_NONBLOCK);
  return result;
}

}  // namespace tremolynx::platform
