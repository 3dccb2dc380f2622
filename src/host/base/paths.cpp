#include "host/base/paths.h"

#include <QDir>
#include <QFileInfo>

namespace tremolynx {

namespace {

// The name the movie has beside the program and installed; the update server's path keeps it too.
constexpr char kMovieFileName[] = "flash.swf";

}  // namespace

QString WithExtension(const QString& path, const QString& extension) {
  const QFileInfo info(path);
  QString name = info.fileName();
  const qsizetype dot = name.lastIndexOf('.');
  if (dot > 0) name.truncate(dot);
  return info.absolutePath() + '/' + name + extension;
}

QString MovieBeside(const QString& executable_path) {
  return QFileInfo(executable_path).absolutePath() + '/' + QLatin1String(kMovieFileName);
}

QString MoviePath(const QString& executable_path) {
  const QString beside = MovieBeside(executable_path);
  if (QFileInfo::exists(beside)) return beside;
  const QString installed =
      QDir::cleanPath(QFileInfo(executable_path).absolutePath() +
                      QStringLiteral("/../share/tremolynx/") + QLatin1String(kMovieFileName));
  return QFileInfo::exists(installed) ? installed : beside;
}

}  // namespace tremolynx
