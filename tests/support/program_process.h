#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "support/movie_client.h"

namespace tremolynx::testing {

// The real program installed in a home of its own (executable and movie in "<home>/app", settings
// in "<home>/.config"), started as a user starts it, with its movie connected over the bridge on a
// free port. Ended at destruction if it is still running (SIGTERM, then SIGKILL).
class ProgramProcess {
 public:
  ProgramProcess(const QString& executable, const QString& movie);
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Whether the home was made and the program copied into it.
  bool Installed() const { return installed_; }
  QString HomePath(const QString& relative) const { return home_.filePath(relative); }
  const QString& Folder() const { return folder_; }
  // The error log beside the executable.
  QString LogPath() const { return folder_ + "/tremolynx.log"; }

  // Saves both output device settings as `device`, as a previous run would have.
  bool WriteSettings(int device);

  // Starts the program on Qt's offscreen platform, or on what `environment` names (it may set
  // DISPLAY and QT_QPA_PLATFORM), and connects the movie; false when the movie never could.
  bool Start(const QProcessEnvironment& environment = {});
  MovieClient& Movie() { return *movie_; }
  // Drops the movie's connection, as a closed page does.
  void DisconnectMovie() { movie_.reset(); }
  QProcess& Program() { return program_; }
  // Whether the program ended within `timeout_ms`.
  bool WaitForEnd(int timeout_ms);

 private:
  QTemporaryDir home_;
  QString folder_;
  bool installed_ = false;
  QProcess program_;
  std::unique_ptr<MovieClient> movie_;
};

}  // namespace tremolynx::testing
