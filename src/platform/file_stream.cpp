#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tremolynx {
namespace {

int OpenFlags(uint16_t mode) {
  if (mode == TFileStream::kCreate) return O_RDWR | O_CREAT | O_TRUNC;
  if (mode & TFileStream::kOpenWrite) return O_WRONLY;
  if (mode & TFileStream::kOpenReadWrite) return O_RDWR;
  return O_RDONLY;
}

std::string NotRegularReason(const struct stat& info) {
  return S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) {
  const auto fail = [&](const std::string& reason) {
    if (mode == kCreate) throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
  };
  // Opening a FIFO waits for its other end and opening a device can act on it, so anything but a
  // regular file is refused before it is opened. The path can change between the look and the
  // open: O_NONBLOCK keeps that open from waiting, and the handle is checked again.
  struct stat info {};
  if (mode != kCreate && ::stat(fileName.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    fail(NotRegularReason(info));
  const int flags = OpenFlags(mode) | O_CLOEXEC | (mode != kCreate ? O_NONBLOCK : 0);
  do {
    FHandle = ::open(fileName.c_str(), flags, 0666);
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0) fail(std::strerror(errno));
  if (mode == kCreate) return;
  if (::fstat(FHandle, &info) != 0 || !S_ISREG(info.st_mode)) {
    const std::string reason = NotRegularReason(info);
    ::close(FHandle);
    FHandle = -1;
    fail(reason);
  }
  // Reads and writes of a regular file may block as usual.
  ::fcntl(FHandle, F_SETFL, ::fcntl(FHandle, F_GETFL) & ~O_NONBLOCK);
}

TFileStream::~TFileStream() {
  ::close(FHandle);
}

std::size_t TFileStream::Read(std::span<uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(FHandle, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t TFileStream::Write(std::span<const uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::write(FHandle, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

int64_t TFileStream::Size() {
  struct stat info {};
  return ::fstat(FHandle, &info) == 0 ? info.st_size : TStream::Size();
}

int64_t TFileStream::Seek(int64_t offset, int origin) {
  const int whence = origin == kFromCurrent ? SEEK_CUR : origin == kFromEnd ? SEEK_END : SEEK_SET;
  return ::lseek(FHandle, offset, whence);
}

}  // namespace tremolynx
