#pragma once

#include <QString>

namespace tremolynx {

// `path` with the extension of its file name replaced by `extension` (".log", ".old"), or with
// `extension` appended when the file name has none.
QString WithExtension(const QString& path, const QString& extension);

// "flash.swf" beside the executable at `executable_path`: where a build puts the movie and where an
// update puts the new one.
QString MovieBeside(const QString& executable_path);

// The movie for the executable at `executable_path`: "flash.swf" beside it (a build folder, or an
// update that replaced it there), else the installed one in "../share/tremolynx/" from the
// executable's folder. When neither exists, the path beside the executable, which serves nothing.
// Whatever the movie brings along (its library) is served from the movie's folder.
QString MoviePath(const QString& executable_path);

}  // namespace tremolynx
