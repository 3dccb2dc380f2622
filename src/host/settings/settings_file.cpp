/*
 * Loads the settings once and writes them back with the contributors' fields laid over them.
 */
#include "host/settings/settings_file.h"

#include "host/base/error_log.h"

namespace tremolynx {

SettingsFile::SettingsFile(QString path) : path_(std::move(path)) {
  if (!path_.isEmpty()) ErrorLog::Guard([this] { loaded_.Load(path_); });
  saved_ = loaded_;
}

void SettingsFile::Save() {
  if (path_.isEmpty()) return;
  // Contributors run in the order they were added; the last one wins a shared field.
  for (const Contributor& fill : contributors_) fill(saved_);
  saved_.Save(path_);
}

}  // namespace tremolynx
