/*
 * The constructor tries display numbers until an Xvfb server holds one, and sets the name only
 * then, so an empty name stands for every kind of failure. Each query runs xdotool as a new
 * process on that display, and waiting for a window means repeating those queries until they
 * agree.
 */
#include "support/x_display.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <optional>

#include "support/qt_wait.h"

namespace tremolynx::testing {

namespace {

constexpr int kFirstDisplay = 80;
constexpr int kDisplays = 40;

}  // namespace

XDisplay::XDisplay() {
  if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
      QStandardPaths::findExecutable("xdotool").isEmpty())
    return;
  // Display numbers are a machine-wide resource: tests running side by side each take the first
  // free one. A number whose lock file exists is taken; a server that exits at once lost a race.
  for (int n = kFirstDisplay; n < kFirstDisplay + kDisplays; ++n) {
    if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) continue;
    const QString name = QStringLiteral(":%1").arg(n);
    server_.start("Xvfb", {name, "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
    // If Xvfb cannot be started at all, another number would not help.
    if (!server_.waitForStarted()) return;
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
    // The wait also ends when the server exits. The socket alone proves nothing, since it may
    // belong to a server that won the race, so the process must still be running too.
    if (WaitUntil([&] { return QFile::exists(socket) || server_.state() == QProcess::NotRunning; },
                  10000) &&
        server_.state() == QProcess::Running) {
      name_ = name;
      return;
    }
    // The same QProcess is used for the next number and cannot start again until this server has
    // ended.
    server_.kill();
    server_.waitForFinished();
  }
}

XDisplay::~XDisplay() {
  if (server_.state() == QProcess::NotRunning) return;
  server_.terminate();
  if (!server_.waitForFinished(5000)) {
    server_.kill();
    server_.waitForFinished();
  }
}

std::optional<QString> XDisplay::Xdotool(const QStringList& arguments, int timeout_ms) const {
  QProcess tool;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", name_);
  tool.setProcessEnvironment(environment);
  tool.start("xdotool", arguments);
  if (!tool.waitForFinished(timeout_ms) || tool.exitStatus() != QProcess::NormalExit ||
      tool.exitCode() != 0)
    return std::nullopt;
  return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

bool XDisplay::WaitForFocusedWindow(const QString& title, int min_width, int timeout_ms) const {
  return WaitUntil(
      [&] {
        const std::optional<QString> window = Xdotool({"getwindowfocus"});
        // A failed query compares unequal to any title, so it counts as not focused yet and is
        // retried.
        if (!window || Xdotool({"getwindowname", *window}) != title) return false;
        // "WIDTH=624" among the lines of --shell output.
        const std::optional<QString> geometry = Xdotool({"getwindowgeometry", "--shell", *window});
        if (!geometry) return false;
        for (const QString& line : geometry->split('\n'))
          if (line.startsWith("WIDTH=")) return line.mid(6).toInt() >= min_width;
        return false;
      },
      timeout_ms);
}

int XDisplay::VisibleWindows(const QString& title) const {
  // xdotool takes the name as a pattern; without the anchors, "About" would also count "About
  // Tremolynx".
  const std::optional<QString> found =
      Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
  // xdotool fails when nothing matches.
  return found ? static_cast<int>(found->split('\n', Qt::SkipEmptyParts).size()) : 0;
}

}  // namespace tremolynx::testing
