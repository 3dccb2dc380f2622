#pragma once

#include <QString>

namespace tremolynx {

// `path` with the extension of its file name replaced by `extension` (".log", ".old"), or with
// `extension` appended when the file name has none.
QString WithExtension(const QString& path, const QString& extension);

}  // namespace tremolynx
