/*
 * Opens a path through the platform helper, keeps the descriptor it gets, and reads, writes or
 * measures through that descriptor. Open comes first; without an open file Size returns -1 and the
 * transfers fail. A system error closes the descriptor and leaves its text in FError, so the calls
 * after it fail too.
 */
#include "host/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "platform/regular_file_open.h"

namespace tremolynx {

TRegularFile::~TRegularFile() {
  Close();
}

bool TRegularFile::Open(const QString& path, int flags, int mode) {
  // Whatever was open before is closed even when the new path then fails to open.
  Close();
  FNotFound = false;
  FError.clear();
  const platform::RegularFileOpen opened =
      platform::OpenRegularFile(QFile::encodeName(path).constData(), flags, mode);
  if (opened.NotRegular) return NotRegular();
  if (opened.Handle < 0) return Failed(opened.Error);
  FHandle = opened.Handle;
  return true;
}

void TRegularFile::Close() {
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
}

qint64 TRegularFile::Size() const {
  struct stat info {};
  return FHandle >= 0 && ::fstat(FHandle, &info) == 0 ? static_cast<qint64>(info.st_size) : -1;
}

// A file of exactly maxBytes passes; one byte more gives no content at all, not a cut-off one.
std::optional<QByteArray> TRegularFile::ReadAll(qint64 maxBytes) {
  if (FHandle < 0) return std::nullopt;
  // The size may change under us: read up to one byte past the limit rather than trust fstat.
  QByteArray content;
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(FHandle, buffer, sizeof buffer);
    // A signal interrupted the call before any data came; nothing is lost by asking again.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      Failed(errno);
      return std::nullopt;
    }
    if (count == 0) return content;
    if (content.size() + count > maxBytes) {
      FError = QStringLiteral("larger than %1 bytes").arg(maxBytes);
      return std::nullopt;
    }
    content.append(buffer, count);
  }
}

bool TRegularFile::WriteAll(std::string_view bytes) {
  while (FHandle >= 0 && !bytes.empty()) {
    const ssize_t count = ::write(FHandle, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    // A write that takes nothing would loop for ever, so it counts as an I/O error.
    if (count <= 0) return Failed(count < 0 ? errno : EIO);
    // write may take only part: 10 bytes with 4 accepted leave 6 for the next round.
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return FHandle >= 0;
}

bool TRegularFile::NotRegular() {
  Close();
  FError = QStringLiteral("not a regular file");
  return false;
}

bool TRegularFile::Failed(int error) {
  Close();
  FNotFound = error == ENOENT;
  FError = QString::fromLocal8Bit(std::strerror(error));
  return false;
}

}  // namespace tremolynx
