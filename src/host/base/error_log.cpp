/*
 * Writes each message as one escaped line to a size-limited log file. Append builds the line
 * before taking the mutex, then tries the configured path, the state folder and finally stderr,
 * moving on when one fails. The path and the size limit are shared state under that mutex, and
 * until SetExecutablePath fills the path, Append goes straight to stderr.
 */
#include "host/base/error_log.h"

#include <fcntl.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <mutex>

#include "host/base/log_text.h"
#include "host/base/paths.h"
#include "host/base/regular_file.h"

namespace tremolynx {

namespace {

// Everything below is guarded by Lock(): Append comes from any thread.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

QString& LogPath() {
  static QString path;
  return path;
}

qint64& MaxFileBytes() {
  static qint64 bytes = ErrorLog::kDefaultMaxFileBytes;
  return bytes;
}

QString StateFolder() {
  QString base = qEnvironmentVariable("XDG_STATE_HOME");
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/state");
  return base + QStringLiteral("/Tremolynx");
}

bool OpenForAppend(RegularFile& file, const QString& path) {
  return file.Open(path, O_WRONLY | O_APPEND | O_CREAT);
}

// The caller must hold Lock(), since this reads MaxFileBytes() and rotates the file.
bool AppendTo(const QString& path, const std::string& line) {
  RegularFile file;
  if (!OpenForAppend(file, path)) return false;
  const qint64 size = file.Size();
  // With a limit of 100 and 90 bytes present, a 10-byte line fits but an 11-byte one rotates. An
  // empty file is never rotated, so a line above the limit is still written.
  if (size > 0 && size + static_cast<qint64>(line.size()) > MaxFileBytes()) {
    file.Close();
    // rename(2) replaces the older backup in the same step.
    if (std::rename(QFile::encodeName(path).constData(),
                    QFile::encodeName(path + QStringLiteral(".1")).constData()) != 0 ||
        !OpenForAppend(file, path))
      return false;
  }
  return file.WriteAll(line);
}

}  // namespace

void ErrorLog::SetExecutablePath(const QString& executable_path) {
  std::lock_guard hold(Lock());
  LogPath() = WithExtension(executable_path, QStringLiteral(".log"));
}

QString ErrorLog::Path() {
  std::lock_guard hold(Lock());
  return LogPath();
}

void ErrorLog::SetMaxFileBytes(qint64 bytes) {
  std::lock_guard hold(Lock());
  MaxFileBytes() = bytes;
}

std::string ErrorLog::Line(std::string_view message) {
  return EscapedLine(message, kMaxLineBytes);
}

void ErrorLog::Append(const std::string& message) {
  // Threads other than the user interface report here through the platform's error sink.
  const std::string line = Line(message) + '\n';
  // The mutex is not recursive: calling Path() from here on would deadlock.
  std::lock_guard hold(Lock());
  const QString& path = LogPath();
  if (!path.isEmpty()) {
    if (AppendTo(path, line)) return;
    const QString fallback = StateFolder();
    if (QDir().mkpath(fallback) && AppendTo(fallback + '/' + QFileInfo(path).fileName(), line))
      return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tremolynx
