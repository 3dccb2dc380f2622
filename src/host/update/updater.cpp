#include "host/update/updater.h"

#include <sys/utsname.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QUrl>

#include "host/base/build_number.h"
#include "host/base/command_args.h"
#include "host/base/error_log.h"
#include "host/base/paths.h"
#include "platform/signature/minisign_verifier.h"
#include "update_public_key.h"

namespace tremolynx {

namespace {

const char kQuestionCheck[] = "Do you want to check for an upgrade ?";
const char kQuestionInstall[] = "An upgrade is available. Do you want to install it ?";
const char kNoUpgrade[] = "No upgrade available";
const char kDownloadError[] = "Error while downloading update.";

// The version text is one line; a signature file is four, its trusted comment at most 8 KiB.
constexpr qint64 kMaxVersionBytes = 64 * 1024;
constexpr qint64 kMaxSignatureBytes = 16 * 1024;
// A new program or movie is held in memory until it is written to a file of the installer's own.
constexpr qint64 kMaxReleaseFileBytes = 256 * 1024 * 1024;

Downloader::Limits UpdateLimits() {
  Downloader::Limits limits;
  limits.stall_timeout_ms = 30000;
  // Only a bound against a server that trickles for ever: a slow line may take long for a program.
  limits.overall_timeout_ms = 60 * 60 * 1000;
  limits.max_bytes = kMaxReleaseFileBytes;
  return limits;
}

bool IsHttps(const QString& address) {
  return QUrl(address, QUrl::StrictMode).scheme() == QLatin1String("https");
}

// https anywhere; plain http only to this computer, where nobody on the way can change what is
// said. Other schemes never.
bool SecureOrLoopback(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() == QLatin1String("https")) return true;
  if (url.scheme() != QLatin1String("http")) return false;
  // QUrl gives the host in lower case and an IPv6 address without its brackets.
  return url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
}

// What the release tool signs `server_path` of `build` with.
std::string SignedComment(const QString& server_path, int build) {
  return std::string(Updater::kSignedCommentProduct) + ' ' +
         server_path.section('/', -1).toStdString() + ' ' + Updater::kSignedCommentBuild + ' ' +
         std::to_string(build);
}

// Processes the pending events once, so that a window showing the flow is drawn.
void ProcessMessages() {
  QCoreApplication::processEvents();
}

}  // namespace

Updater::Updater(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      // The version text is read in memory: nothing of the update goes to the cache folder.
      downloader_(QString(), UpdateLimits()),
      show_message_([](MessageKind, const QString&) { return false; }),
      terminate_([] { QCoreApplication::quit(); }),
      start_program_(&Updater::StartDetached) {
}

Updater::~Updater() = default;

std::string Updater::PublicKeyFromEnvironment() {
  if (qEnvironmentVariableIsSet(kPublicKeyVariable))
    return qEnvironmentVariable(kPublicKeyVariable).toStdString();
  return kBuiltInUpdatePublicKey;
}

QString Updater::MachineArchitecture() {
  struct utsname name {};
  return ::uname(&name) == 0 ? QString::fromLatin1(name.machine) : QString();
}

bool Updater::StartDetached(const QString& program, const QString& folder) {
  return QProcess::startDetached(program, {}, folder);
}

void Updater::SetMessageHandler(MessageHandler show_message) {
  show_message_ = std::move(show_message);
}

void Updater::SetTerminator(Terminator terminate) {
  terminate_ = std::move(terminate);
}

void Updater::SetProgramStarter(ProgramStarter start_program) {
  start_program_ = std::move(start_program);
}

void Updater::Run() {
  ProcessMessages();
  ProcessMessages();
  if (!show_message_(MessageKind::kQuestion, QString::fromLatin1(kQuestionCheck))) {
    terminate_();
    return;
  }
  if (!ServerAllowed()) {
    terminate_();
    return;
  }
  emit DownloadStarted();
  const auto version_text = downloader_.DownloadBytes(
      Address(kVersionPath),
      [this](const std::string& target) {
        const std::string refusal = RedirectRefusal(target);
        if (!refusal.empty())
          ErrorLog::Append(std::string("Update ") + kVersionPath + ": " + refusal);
        return refusal.empty();
      },
      kMaxVersionBytes, [this](qint64 received, qint64 total) { emit Progress(received, total); });
  if (!version_text) {
    terminate_();
    return;
  }
  ProcessMessages();
  // A bad version text ends the flow here, thrown to the caller.
  const int newest_build = NewestBuild(*version_text);
  // The version text is not signed: it only says which build the signatures must name.
  if (newest_build <= kBuildNumber ||
      !show_message_(MessageKind::kQuestion, QString::fromLatin1(kQuestionInstall))) {
    show_message_(MessageKind::kNotice, QString::fromLatin1(kNoUpgrade));
    terminate_();
    return;
  }
  ProcessMessages();

  const QString program = options_.executable_path;
  const QString folder = QFileInfo(program).absolutePath();
  {
    // Removes what it staged but did not install when it goes.
    UpdateInstaller installer(program);
    if (!DownloadVerified(installer, UpdateInstaller::Part::kProgram,
                          kProgramPathPrefix + MachineArchitecture(), newest_build)) {
      show_message_(MessageKind::kError, QString::fromLatin1(kDownloadError));
      return;
    }
    if (!DownloadVerified(installer, UpdateInstaller::Part::kMovie, kMoviePath, newest_build) ||
        !Install(installer))
      show_message_(MessageKind::kError, QString::fromLatin1(kDownloadError));
  }
  // The new program, or the old one again after a failure: this one has no movie any more.
  start_program_(program, folder);
  terminate_();
}

int Updater::NewestBuild(const QByteArray& version_text) {
  // Lines end at a line feed, a carriage return or both; an empty text has no line at all.
  if (version_text.isEmpty()) throw Exception("Index de liste hors limites (0)");
  QByteArray first = version_text;
  if (const qsizetype end = first.indexOf('\n'); end >= 0) first.truncate(end);
  if (const qsizetype end = first.indexOf('\r'); end >= 0) first.truncate(end);
  return ParseInteger(first.toStdString());
}

bool Updater::ServerAllowed() const {
  // No server at all is no update to find, not a refusal.
  if (options_.update_server.isEmpty() || SecureOrLoopback(options_.update_server)) return true;
  ErrorLog::Append("Update " + options_.update_server.toStdString() +
                   ": refused the update server: not https (plain http only on loopback)");
  return false;
}

bool Updater::DownloadVerified(UpdateInstaller& installer, UpdateInstaller::Part part,
                               const QString& server_path, int build) {
  std::string refusal;  // of a redirect, which fails the download
  const auto allowed = [this, &refusal](const std::string& target) {
    refusal = RedirectRefusal(target);
    return refusal.empty();
  };
  emit DownloadStarted();
  std::string reason;
  if (const auto content = downloader_.DownloadBytes(
          Address(server_path), allowed, kMaxReleaseFileBytes,
          [this](qint64 received, qint64 total) { emit Progress(received, total); });
      !content) {
    reason = refusal.empty() ? "the download failed" : refusal;
  } else if (const auto signature = downloader_.DownloadBytes(
                 Address(server_path + QStringLiteral(".minisig")), allowed, kMaxSignatureBytes);
             !signature) {
    reason = refusal.empty() ? "its signature cannot be downloaded" : refusal;
  } else {
    try {
      installer.Stage(part, *content, [&](int descriptor) {
        CheckSignature(descriptor, signature->toStdString(), server_path, build);
      });
      return true;
    } catch (const Exception& error) {
      reason = error.what();
    }
  }
  ErrorLog::Append("Update " + server_path.toStdString() + ": " + reason);
  return false;
}

void Updater::CheckSignature(int descriptor, const std::string& signature_text,
                             const QString& server_path, int build) const {
  const std::string comment =
      platform::MinisignVerifier(options_.public_key).VerifyDescriptor(descriptor, signature_text);
  // Only the exact comment: the file's own name, so that no other signed file (the movie, another
  // machine's program) passes for it, and the announced build, which Run has already found newer
  // than this one, so that an older signed release cannot come back as an upgrade.
  const std::string expected = SignedComment(server_path, build);
  if (comment != expected)
    throw Exception("its signature is for \"" + comment + "\", not \"" + expected + "\"");
}

bool Updater::Install(UpdateInstaller& installer) {
  try {
    installer.Install();
    return true;
  } catch (const InstallError& error) {
    ErrorLog::Append(
        "Update " +
        QFile::encodeName(installer.Destination(UpdateInstaller::Part::kProgram)).toStdString() +
        ": " + error.what());
    return false;
  }
}

std::string Updater::Address(const QString& server_path) const {
  QString server = options_.update_server;
  while (server.endsWith('/')) server.chop(1);
  return (server + server_path).toStdString();
}

std::string Updater::RedirectRefusal(const std::string& target) const {
  // As for the server itself, and never from an https server down to http, not even on loopback:
  // a server elsewhere has no business sending the updater to this computer's own services.
  const QString address = QString::fromStdString(target);
  if (SecureOrLoopback(address) && (!IsHttps(options_.update_server) || IsHttps(address)))
    return {};
  return "refused the redirect to " + target + ": not https (plain http only on loopback)";
}

}  // namespace tremolynx
