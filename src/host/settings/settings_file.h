#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "host/settings/settings.h"

namespace tremolynx {

// config.xml's one owner: reads it once at start-up and writes it whenever a part of the program
// keeps a change at once. Each part that keeps something there fills in its own fields when the
// file is written (AddContributor); what no part fills in is written as it was read.
//
// Threads: user-interface thread only.
class SettingsFile {
 public:
  using Contributor = std::function<void(Settings& settings)>;

  // Reads `path` (empty: the file is neither read nor written); a failure is logged, and the
  // defaults hold.
  explicit SettingsFile(QString path);

  // The settings as they were read.
  const Settings& Loaded() const { return loaded_; }
  // A part that keeps fields of its own in the file; it must outlive this, or Save.
  void AddContributor(Contributor fill) { contributors_.push_back(std::move(fill)); }
  // Writes the file. Raises Exception when it cannot be written.
  void Save();

 private:
  QString path_;
  Settings loaded_;
  Settings saved_;
  std::vector<Contributor> contributors_;
};

}  // namespace tremolynx
