/*
 * Takes an exclusive flock on a file without waiting and keeps the descriptor open for the
 * object's life, since closing it releases the lock.
 */
#include "host/program/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>
#include <cerrno>

#include "platform/regular_file_open.h"

namespace tremolynx {

InstanceLock::InstanceLock(const QString& path) {
  if (path.isEmpty()) return;
  const platform::RegularFileOpen file =
      platform::OpenRegularFile(QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0600);
  if (file.handle < 0) return;
  if (flock(file.handle, LOCK_EX | LOCK_NB) == 0) {
    handle_ = file.handle;
    return;
  }
  // Read before close, which may change errno. Only EWOULDBLOCK means another holder; after other
  // failures HeldByAnother stays false.
  held_by_another_ = errno == EWOULDBLOCK;
  close(file.handle);
}

InstanceLock::~InstanceLock() {
  if (handle_ >= 0) close(handle_);
}

QString InstanceLock::PathForPort(quint16 port) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) return {};
  return folder + QStringLiteral("/tremolynx-%1.lock").arg(port);
}

}  // namespace tremolynx
