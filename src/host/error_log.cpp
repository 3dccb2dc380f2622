#include "host/error_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>
#include <mutex>

#include "host/paths.h"

namespace tremolynx {

namespace {

QString& LogPath() {
  static QString path;
  return path;
}

QString StateFolder() {
  QString base = qEnvironmentVariable("XDG_STATE_HOME");
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/state");
  return base + QStringLiteral("/Tremolynx");
}

bool AppendTo(const QString& path, const QByteArray& line) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  return file.write(line) == line.size();
}

}  // namespace

void TErrorLog::SetExecutablePath(const QString& executablePath) {
  LogPath() = WithExtension(executablePath, QStringLiteral(".log"));
}

QString TErrorLog::Path() {
  return LogPath();
}

void TErrorLog::Append(const std::string& message) {
  // Threads other than the user interface report here through the platform's error sink.
  static std::mutex lock;
  std::lock_guard hold(lock);
  // A message with line breaks spans as many lines; the file is only ever appended to.
  const QByteArray line = QByteArray::fromStdString(message) + '\n';
  const QString& path = LogPath();
  if (!path.isEmpty()) {
    if (AppendTo(path, line)) return;
    const QString fallback = StateFolder();
    if (QDir().mkpath(fallback) && AppendTo(fallback + '/' + QFileInfo(path).fileName(), line))
      return;
  }
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

}  // namespace tremolynx
