/*
 * Works out file paths: one with its extension swapped, and where flash.swf lies relative to the
 * executable, with the path beside it as the fallback.
 */
#include "host/paths.h"

#include <QDir>
#include <QFileInfo>

namespace tremolynx {

QString WithExtension(const QString& path, const QString& extension) {
  const QFileInfo info(path);
  QString name = info.fileName();
  const qsizetype dot = name.lastIndexOf('.');
  // A leading dot is part of the name: ".profile" with ".old" gives ".profile.old".
  if (dot > 0) name.truncate(dot);
  return info.absolutePath() + '/' + name + extension;
}

QString MoviePath(const QString& executablePath) {
  const QString folder = QFileInfo(executablePath).absolutePath();
  const QString beside = folder + QStringLiteral("/flash.swf");
  if (QFileInfo::exists(beside)) return beside;
  const QString installed =
      QDir::cleanPath(folder + QStringLiteral("/../share/tremolynx/flash.swf"));
  return QFileInfo::exists(installed) ? installed : beside;
}

}  // namespace tremolynx
