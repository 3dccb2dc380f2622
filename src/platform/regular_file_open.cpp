/*
 * The path's type is tested by name before the open and by descriptor after it, and both tests
 * give their refusal through NotRegular, so callers see one result either way.
 */
#include "platform/regular_file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tremolynx::platform {

namespace {

RegularFileOpen NotRegular(const struct stat& info) {
  RegularFileOpen result;
  result.not_regular = true;
  result.directory = S_ISDIR(info.st_mode);
  return result;
}

}  // namespace

RegularFileOpen OpenRegularFile(const char* path, int flags, int mode) {
  struct stat info {};
  // A failed stat is not reported here: the flags may ask for the file to be created, and
  // otherwise the open below fails and supplies the errno.
  if (::stat(path, &info) == 0 && !S_ISREG(info.st_mode)) return NotRegular(info);
  RegularFileOpen result;
  do {
    result.handle = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (result.handle < 0 && errno == EINTR);
  if (result.handle < 0) {
    result.error = errno;
    return result;
  }
  if (::fstat(result.handle, &info) != 0) {
    // errno is saved before close, which may overwrite it.
    result.error = errno;
    ::close(result.handle);
    result.handle = -1;
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(result.handle);
    return NotRegular(info);
  }
  // Reads and writes of a regular file may block as usual.
  ::fcntl(result.handle, F_SETFL, ::fcntl(result.handle, F_GETFL) & ~O_NONBLOCK);
  return result;
}

}  // namespace tremolynx::platform
