#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "host/downloads/downloader.h"
#include "host/update/update_installer.h"

class QByteArray;

namespace tremolynx {

// The update flow, without any window: asks whether to look for a newer build on the update
// server and, if the user agrees, downloads the new program and the new movie, puts them in place
// of the running ones (the old program kept as ".old") and starts the new program. Every way
// through it ends the application, except a failed download of the program, after which the old
// program goes on, and a version text without a number, which throws (the caller logs it).
//
// Nothing from the server is trusted: each file comes with a minisign signature beside it
// ("<path>.minisig") and is used only once that signature holds for the trusted public key and its
// trusted comment names that very file and the build the version text announced
// ("tremolynx <file name> build <N>"): a server can neither pass one signed file off as another
// nor offer an older signed release as a newer one. The server must be https, except on this
// computer (loopback), and so must every redirect. The new files are written, checked and put in
// place by an UpdateInstaller, which replaces the installed program and movie only once both new
// files are good, so a failure leaves them exactly as they were.
//
// What the user sees goes to whoever shows the flow (the updater window): questions and notices to
// the message handler, the progress of each download as signals.
//
// Threads: user-interface thread only. The downloads block the flow but keep the event loop
// running, so a window showing it is drawn and its progress moves.
class Updater : public QObject {
  Q_OBJECT

 public:
  enum class MessageKind { kQuestion, kNotice, kError };

  struct Options {
    QString executable_path;  // the running program; the movie is flash.swf beside it
    // The update server, "https://host[:port]"; plain http only on the loopback interface
    // (127.0.0.1, [::1], localhost). Anything else is refused, as a failed version check.
    QString update_server;
    // The minisign public key (text form) the downloaded files must be signed with.
    std::string public_key;
  };

  // A message for the user, with the caption "Upgrade": a question is answered Yes (true) or No;
  // a notice and an error only need to be acknowledged.
  using MessageHandler = std::function<bool(MessageKind kind, const QString& text)>;
  using Terminator = std::function<void()>;
  // Starts `program` in `folder` without waiting for it; false when it cannot be started.
  using ProgramStarter = std::function<bool(const QString& program, const QString& folder)>;

  explicit Updater(Options options, QObject* parent = nullptr);
  ~Updater() override;

  // The variable that names another key than the one built in (for a test server, say).
  static constexpr char kPublicKeyVariable[] = "TREMOLYNX_UPDATE_PUBLIC_KEY";
  // kPublicKeyVariable when it is set, otherwise the key built into the program.
  static std::string PublicKeyFromEnvironment();
  // The machine's architecture as `uname -m` prints it: the program's name on the server ends so.
  static QString MachineArchitecture();
  // Starts `program` without waiting for it, in `folder`.
  static bool StartDetached(const QString& program, const QString& folder);

  // Nobody answers by default: every question is answered No.
  void SetMessageHandler(MessageHandler show_message);
  // How the application is ended; QCoreApplication::quit by default.
  void SetTerminator(Terminator terminate);
  // How the new program is started; StartDetached by default.
  void SetProgramStarter(ProgramStarter start_program);

  // The update flow, once. Between its steps it lets pending events be processed, so that a
  // window showing it is drawn.
  void Run();

  // Where things are on the update server.
  static constexpr char kVersionPath[] = "/products/Tremolynx/version.php";
  static constexpr char kProgramPathPrefix[] = "/products/Tremolynx/tremolynx-linux-";
  static constexpr char kMoviePath[] = "/products/Tremolynx/flash.swf";
  // The trusted comment the release tool signs each file with, "tremolynx <file name> build <N>":
  // <file name> the last part of the file's path on the server, <N> its build number.
  static constexpr char kSignedCommentProduct[] = "tremolynx";
  static constexpr char kSignedCommentBuild[] = "build";

 signals:
  // A download begins: the version text, the program or the movie.
  void DownloadStarted();
  // The download under way has received `progress` bytes of `progress_max`, 0 when the total is
  // unknown.
  void Progress(qint64 progress, qint64 progress_max);

 private:
  // The newest build number: the first line of the version text as an integer. Raises the
  // conversion error for any other first line and a list error when there is no line.
  static int NewestBuild(const QByteArray& version_text);
  // Whether the update server may be asked at all; logs why not.
  bool ServerAllowed() const;
  // Downloads `server_path` and its signature and stages it as `part` in `installer`, checked
  // against that signature as the file of `build`. False on any failure, whose reason is logged.
  bool DownloadVerified(UpdateInstaller& installer, UpdateInstaller::Part part,
                        const QString& server_path, int build);
  // Raises unless the staged file at `descriptor` holds a signature from `signature_text` whose
  // trusted comment names the file `server_path` and `build`.
  void CheckSignature(int descriptor, const std::string& signature_text, const QString& server_path,
                      int build) const;
  // Puts both staged files in place; false, logged, when that fails and all is put back.
  static bool Install(UpdateInstaller& installer);
  std::string Address(const QString& server_path) const;
  // Why a download may not follow a redirect to `target`; empty when it may.
  std::string RedirectRefusal(const std::string& target) const;

  Options options_;
  Downloader downloader_;
  MessageHandler show_message_;
  Terminator terminate_;
  ProgramStarter start_program_;
};

}  // namespace tremolynx
