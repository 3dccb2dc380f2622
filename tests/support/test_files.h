#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include "host/base/error_log.h"

namespace tremolynx::testing {

// Whole-file reads and writes for the host's tests; a file that cannot be read reads as empty.
inline bool WriteFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The error log's lines so far.
inline QStringList ErrorLogLines() {
  return QString::fromUtf8(ReadFile(ErrorLog::Path())).split('\n', Qt::SkipEmptyParts);
}

}  // namespace tremolynx::testing
