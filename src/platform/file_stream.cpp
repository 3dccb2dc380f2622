/*
 * Wraps a file descriptor as a stream: the constructor opens it or throws, and the destructor
 * closes it. Read, Write and Seek share the descriptor's kernel offset, so each continues where
 * the last one stopped. Read and Write loop over partial transfers, and an error shows only as a
 * count smaller than the buffer.
 */
#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/regular_file_open.h"

namespace tremolynx {
namespace {

int OpenFlags(uint16_t mode) {
  // kCreate is 0xFFFF and so has the access bits set too; it must be compared whole first, or it
  // would match kOpenWrite.
  if (mode == FileStream::kCreate) return O_RDWR | O_CREAT | O_TRUNC;
  if (mode & FileStream::kOpenWrite) return O_WRONLY;
  if (mode & FileStream::kOpenReadWrite) return O_RDWR;
  return O_RDONLY;
}

}  // namespace

FileStream::FileStream(const std::string& file_name, uint16_t mode) {
  // Throws on both paths, so no check below that calls it goes on to store a bad handle.
  const auto fail = [&](const std::string& reason) {
    if (mode == kCreate)
      throw FileCreateError("Cannot create file \"" + file_name + "\". " + reason);
    throw FileOpenError("Cannot open file \"" + file_name + "\". " + reason);
  };
  if (mode == kCreate) {
    do {
      handle_ = ::open(file_name.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
    } while (handle_ < 0 && errno == EINTR);
    if (handle_ < 0) fail(std::strerror(errno));
    return;
  }
  const platform::RegularFileOpen opened =
      platform::OpenRegularFile(file_name.c_str(), OpenFlags(mode), 0666);
  if (opened.directory) fail(std::strerror(EISDIR));
  if (opened.not_regular) fail("Not a regular file");
  if (opened.handle < 0) fail(std::strerror(opened.error));
  handle_ = opened.handle;
}

FileStream::~FileStream() {
  ::close(handle_);
}

std::size_t FileStream::Read(std::span<uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(handle_, buffer.data() + done, buffer.size() - done);
    // A signal that arrives before any byte is transferred gives EINTR, and the call is repeated;
    // 0 means end of file and ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t FileStream::Write(std::span<const uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::write(handle_, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

int64_t FileStream::Size() {
  struct stat info {};
  return ::fstat(handle_, &info) == 0 ? info.st_size : Stream::Size();
}

int64_t FileStream::Seek(int64_t offset, int origin) {
  const int whence = origin == kFromCurrent ? SEEK_CUR : origin == kFromEnd ? SEEK_END : SEEK_SET;
  return ::lseek(handle_, offset, whence);
}

}  // namespace tremolynx
