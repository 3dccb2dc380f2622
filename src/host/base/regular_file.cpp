/*
 * Holds one file descriptor: Open fills it, ReadAll and WriteAll work through it, and the
 * destructor closes it. Failed opens, reads and writes end in NotRegular or Failed, which close
 * the descriptor and keep the message for ErrorString, so later calls fail at once.
 */
#include "host/base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "platform/regular_file_open.h"

namespace tremolynx {

RegularFile::~RegularFile() {
  Close();
}

bool RegularFile::Open(const QString& path, int flags, int mode) {
  Close();
  not_found_ = false;
  error_.clear();
  const platform::RegularFileOpen opened =
      platform::OpenRegularFile(QFile::encodeName(path).constData(), flags, mode);
  if (opened.not_regular) return NotRegular();
  if (opened.handle < 0) return Failed(opened.error);
  handle_ = opened.handle;
  return true;
}

void RegularFile::Close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

qint64 RegularFile::Size() const {
  struct stat info {};
  return handle_ >= 0 && ::fstat(handle_, &info) == 0 ? static_cast<qint64>(info.st_size) : -1;
}

// Reads from the descriptor's present position to the end. With `max_bytes` 10, ten bytes are
// returned and eleven are refused; that refusal sets the error but leaves the descriptor open.
std::optional<QByteArray> RegularFile::ReadAll(qint64 max_bytes) {
  if (handle_ < 0) return std::nullopt;
  // The size may change under us: read up to one byte past the limit rather than trust fstat.
  QByteArray content;
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(handle_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      Failed(errno);
      return std::nullopt;
    }
    if (count == 0) return content;
    if (content.size() + count > max_bytes) {
      error_ = QStringLiteral("larger than %1 bytes").arg(max_bytes);
      return std::nullopt;
    }
    content.append(buffer, count);
  }
}

// A write may take only part of the bytes, so the rest is offered again. A result of 0 counts as
// EIO: errno says nothing then, and trying again might never end.
bool RegularFile::WriteAll(std::string_view bytes) {
  while (handle_ >= 0 && !bytes.empty()) {
    const ssize_t count = ::write(handle_, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return Failed(count < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return handle_ >= 0;
}

bool RegularFile::NotRegular() {
  Close();
  error_ = QStringLiteral("not a regular file");
  return false;
}

// Takes the error as a value because Close may change errno.
bool RegularFile::Failed(int error) {
  Close();
  not_found_ = error == ENOENT;
  error_ = QString::fromLocal8Bit(std::strerror(error));
  return false;
}

}  // namespace tremolynx
