#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>

namespace tremolynx::testing {

// A private X server (Xvfb) for a test that needs the program's real windows, with `xdotool` to
// type into them as a user would. Running() is false when either tool is missing or the server
// did not come up; the test then skips.
class XDisplay {
 public:
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool Running() const { return !name_.isEmpty(); }
  // ":N", for the DISPLAY of a program started on it.
  const QString& Name() const { return name_; }

  // Runs xdotool with `arguments` on this display; returns its standard output, or nothing when it
  // failed.
  std::optional<QString> Xdotool(const QStringList& arguments, int timeout_ms = 10000) const;
  // The window that has the keyboard focus and its size, once a window titled `title` of at least
  // `min_width` pixels has it; false when none does within `timeout_ms`.
  bool WaitForFocusedWindow(const QString& title, int min_width, int timeout_ms) const;
  // The number of mapped windows titled exactly `title`.
  int VisibleWindows(const QString& title) const;

 private:
  QProcess server_;
  QString name_;
};

}  // namespace tremolynx::testing
