#pragma once

#include <QString>
#include <QStringList>

namespace tremolynx {

// What the configuration dialog may see and change of the web sites allowed for good to use the
// program.
//
// Threads: user-interface thread only.
class AllowedSiteList {
 public:
  virtual ~AllowedSiteList() = default;

  // The sites allowed for good (normalised origins), in the order they were allowed.
  virtual QStringList Allowed() const = 0;
  // The user takes `origin` off that list: kept at once, and the site is asked again at its next
  // request, also in this run.
  virtual void RemoveAllowed(const QString& origin) = 0;
};

}  // namespace tremolynx
