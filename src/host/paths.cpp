#include "host/paths.h"

#include <QFileInfo>

namespace tremolynx {

QString WithExtension(const QString& path, const QString& extension) {
  const QFileInfo info(path);
  QString name = info.fileName();
  const qsizetype dot = name.lastIndexOf('.');
  if (dot > 0) name.truncate(dot);
  return info.absolutePath() + '/' + name + extension;
}

}  // namespace tremolynx
