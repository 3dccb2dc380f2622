#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

#include "host/downloader.h"

class QFrame;
class QLabel;
class QProgressBar;
class QTimer;

namespace tremolynx {

// The updater window: shown by the movie's "update" command, it asks whether to look for a newer
// build on the update server and, if the user agrees, downloads the new program and the new movie,
// puts them in place of the running ones (the old program kept as ".old") and starts the new
// program. Every way through it ends the application, except a failed download of the program,
// after which the window closes and the old program goes on.
//
// Nothing from the server is trusted: each file comes with a minisign signature beside it
// ("<path>.minisig") and is used only once that signature holds for the trusted public key. Each
// file is downloaded to a temporary name beside its destination and verified there; the installed
// program and movie are replaced only once both new files are good, so a failure leaves them
// exactly as they were.
//
// Threads: user-interface thread only. The downloads block the flow but keep the event loop
// running, so the window is drawn and its progress bar moves.
class UpdaterWindow : public QDialog {
  Q_OBJECT

 public:
  enum class MessageKind { kQuestion, kNotice, kError };

  struct Options {
    QString executable_path;  // the running program; the movie is flash.swf beside it
    // The update server, "http://host[:port]" or https; anything else fails the version check.
    QString update_server;
    // The minisign public key (text form) the downloaded files must be signed with.
    std::string public_key;
  };

  explicit UpdaterWindow(Options options, QWidget* parent = nullptr);
  ~UpdaterWindow() override;

  // TREMOLYNX_UPDATE_PUBLIC_KEY when it is set, otherwise the key built into the program.
  static std::string PublicKeyFromEnvironment();
  // The machine's architecture as `uname -m` prints it: the program's name on the server ends so.
  static QString MachineArchitecture();
  // Starts `program` without waiting for it, in `folder`.
  static bool StartDetached(const QString& program, const QString& folder);

  // How a message box is shown, with the caption "Upgrade": a question has the buttons Yes and No
  // and the answer is whether Yes was chosen; a notice and an error have OK. Qt's message box by
  // default.
  std::function<bool(MessageKind kind, const QString& text)> show_message;
  // How the application is ended; QCoreApplication::quit by default.
  std::function<void()> terminate;
  // How the new program is started; StartDetached by default.
  std::function<bool(const QString& program, const QString& folder)> start_program;

  QLabel* logo;
  QLabel* status_label;
  QFrame* divider;
  QProgressBar* progress_bar;
  QTimer* start_delay_timer;  // runs the flow 1 s after the window shows

  void ScheduleUpdate();
  // The update flow, once.
  void RunUpdate();
  // A download's progress: the bar's maximum, then its position.
  void OnProgress(qint64 progress, qint64 progress_max);

  // Where things are on the update server.
  static constexpr char kVersionPath[] = "/products/Tremolynx/version.php";
  static constexpr char kProgramPathPrefix[] = "/products/Tremolynx/tremolynx-linux-";
  static constexpr char kMoviePath[] = "/products/Tremolynx/flash.swf";

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The newest build number: the first line of the version text as an integer. Raises the
  // conversion error for any other first line and a list error when there is no line.
  static int NewestBuild(const QByteArray& version_text);
  // Downloads `serverPath` and its signature to `destination`, which is removed again unless the
  // signature holds, and then made `executable` if asked. False on any failure, whose reason is
  // logged.
  bool DownloadVerified(const QString& server_path, const QString& destination, bool executable);
  // Moves the new program into place, keeping the old one as the backup, then the new movie; on
  // failure puts the old program back. False on failure.
  bool Install(const QString& new_program, const QString& new_movie);
  std::string Address(const QString& server_path) const;
  bool RedirectAllowed(const std::string& target) const;
  // Ends the application and closes the window.
  void EndApplication();

  Options options_;
  Downloader downloader_;
};

}  // namespace tremolynx
