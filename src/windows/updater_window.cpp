#include "windows/updater_window.h"

#include <sys/utsname.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <limits>

#include "host/build_number.h"
#include "host/command_args.h"
#include "host/error_log.h"
#include "host/paths.h"
#include "platform/signature/minisign_verifier.h"
#include "windows/window_placement.h"

namespace tremolynx {

namespace {

const char kQuestionCheck[] = "Do you want to check for an upgrade ?";
const char kQuestionInstall[] = "An upgrade is available. Do you want to install it ?";
const char kNoUpgrade[] = "No upgrade available";
const char kDownloadError[] = "Error while downloading update.";

// The version text is one line; a signature file is four, its trusted comment at most 8 KiB.
constexpr qint64 kMaxVersionBytes = 64 * 1024;
constexpr qint64 kMaxSignatureBytes = 16 * 1024;
// Beside each destination while it is downloaded and verified.
const char kDownloadSuffix[] = ".download";

Downloader::Limits UpdateLimits() {
  Downloader::Limits limits;
  limits.stall_timeout_ms = 30000;
  // Only a bound against a server that trickles for ever: a slow line may take long for a program.
  limits.overall_timeout_ms = 60 * 60 * 1000;
  limits.max_bytes = 256 * 1024 * 1024;
  return limits;
}

// Replaces `to` when it exists, as rename(2) does.
bool Rename(const QString& from, const QString& to) {
  std::error_code error;
  std::filesystem::rename(QFile::encodeName(from).toStdString(),
                          QFile::encodeName(to).toStdString(), error);
  return !error;
}

// Processes the pending events once, so that the window is drawn.
void ProcessMessages() {
  QCoreApplication::processEvents();
}

}  // namespace

UpdaterWindow::UpdaterWindow(Options options, QWidget* parent)
    : QDialog(parent),
      logo(new QLabel(this)),
      status_label(new QLabel(this)),
      divider(new QFrame(this)),
      progress_bar(new QProgressBar(this)),
      start_delay_timer(new QTimer(this)),
      options_(std::move(options)),
      // The version text is read in memory: nothing of the update goes to the cache folder.
      downloader_(QString(), UpdateLimits()) {
  show_message = [this](MessageKind kind, const QString& text) {
    QMessageBox box(
        kind == MessageKind::kError ? QMessageBox::Critical : QMessageBox::NoIcon,
        QStringLiteral("Upgrade"), text,
        kind == MessageKind::kQuestion ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
        this);
    return box.exec() == QMessageBox::Yes;
  };
  terminate = [] { QCoreApplication::quit(); };
  start_program = &UpdaterWindow::StartDetached;

  SetDialogFrame(*this, QStringLiteral("Updating"), QSize(410, 82));

  logo->setPixmap(QPixmap(QStringLiteral(":/tremolynx/logo.png")));
  logo->setGeometry(8, 8, 180, 38);
  status_label->setText(QStringLiteral("updating..."));
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(15);
  font.setBold(true);
  status_label->setFont(font);
  QPalette palette = status_label->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Shadow));
  status_label->setPalette(palette);
  status_label->setGeometry(200, 8, 201, 22);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  divider->setGeometry(200, 36, 201, 2);
  progress_bar->setGeometry(8, 57, 393, 17);
  progress_bar->setRange(0, 100);
  progress_bar->setValue(0);
  start_delay_timer->setInterval(1000);
  connect(start_delay_timer, &QTimer::timeout, this,
          [this] { ErrorLog::Guard([this] { RunUpdate(); }); });
}

UpdaterWindow::~UpdaterWindow() = default;

std::string UpdaterWindow::PublicKeyFromEnvironment() {
  if (qEnvironmentVariableIsSet("TREMOLYNX_UPDATE_PUBLIC_KEY"))
    return qEnvironmentVariable("TREMOLYNX_UPDATE_PUBLIC_KEY").toStdString();
  return TREMOLYNX_BUILT_IN_UPDATE_PUBLIC_KEY;
}

QString UpdaterWindow::MachineArchitecture() {
  struct utsname name {};
  return ::uname(&name) == 0 ? QString::fromLatin1(name.machine) : QString();
}

bool UpdaterWindow::StartDetached(const QString& program, const QString& folder) {
  return QProcess::startDetached(program, {}, folder);
}

void UpdaterWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window given back by the window manager (restored, say) is no new showing.
  if (!event->spontaneous()) ScheduleUpdate();
}

void UpdaterWindow::ScheduleUpdate() {
  start_delay_timer->start();
}

void UpdaterWindow::OnProgress(qint64 progress, qint64 progress_max) {
  constexpr qint64 kMost = std::numeric_limits<int>::max();
  // An answer of unknown length shows as busy (a range of 0 to 0).
  progress_bar->setMaximum(static_cast<int>(std::clamp<qint64>(progress_max, 0, kMost)));
  progress_bar->setValue(static_cast<int>(std::clamp<qint64>(progress, 0, kMost)));
}

void UpdaterWindow::RunUpdate() {
  start_delay_timer->stop();
  ProcessMessages();
  ProcessMessages();
  if (!show_message(MessageKind::kQuestion, QString::fromLatin1(kQuestionCheck))) {
    EndApplication();
    return;
  }
  progress_bar->reset();
  const auto version_text = downloader_.DownloadBytes(
      Address(kVersionPath), [this](const std::string& target) { return RedirectAllowed(target); },
      kMaxVersionBytes, [this](qint64 received, qint64 total) { OnProgress(received, total); });
  if (!version_text) {
    EndApplication();
    return;
  }
  ProcessMessages();
  // A bad version text ends the flow here, logged; the window stays open.
  if (NewestBuild(*version_text) <= kBuildNumber ||
      !show_message(MessageKind::kQuestion, QString::fromLatin1(kQuestionInstall))) {
    show_message(MessageKind::kNotice, QString::fromLatin1(kNoUpgrade));
    EndApplication();
    return;
  }
  ProcessMessages();

  const QString program = options_.executable_path;
  const QString folder = QFileInfo(program).absolutePath();
  const QString new_program = program + kDownloadSuffix;
  const QString new_movie = MovieBeside(program) + kDownloadSuffix;
  if (!DownloadVerified(kProgramPathPrefix + MachineArchitecture(), new_program, true)) {
    show_message(MessageKind::kError, QString::fromLatin1(kDownloadError));
    hide();
    return;
  }
  if (!DownloadVerified(kMoviePath, new_movie, false) || !Install(new_program, new_movie)) {
    QFile::remove(new_program);
    QFile::remove(new_movie);
    show_message(MessageKind::kError, QString::fromLatin1(kDownloadError));
  }
  // The new program, or the old one again after a failure: this one has no movie any more.
  start_program(program, folder);
  EndApplication();
}

int UpdaterWindow::NewestBuild(const QByteArray& version_text) {
  // Lines end at a line feed, a carriage return or both; an empty text has no line at all.
  if (version_text.isEmpty()) throw Exception("Index de liste hors limites (0)");
  QByteArray first = version_text;
  if (const qsizetype end = first.indexOf('\n'); end >= 0) first.truncate(end);
  if (const qsizetype end = first.indexOf('\r'); end >= 0) first.truncate(end);
  return ParseInteger(first.toStdString());
}

bool UpdaterWindow::DownloadVerified(const QString& server_path, const QString& destination,
                                     bool executable) {
  const auto allowed = [this](const std::string& target) { return RedirectAllowed(target); };
  progress_bar->reset();
  std::string reason;
  if (!downloader_.DownloadToFile(
          Address(server_path), destination, allowed,
          [this](qint64 received, qint64 total) { OnProgress(received, total); })) {
    reason = "the download failed";
  } else if (const auto signature = downloader_.DownloadBytes(
                 Address(server_path + QStringLiteral(".minisig")), allowed, kMaxSignatureBytes);
             !signature) {
    reason = "its signature cannot be downloaded";
  } else {
    try {
      platform::MinisignVerifier(options_.public_key)
          .VerifyFile(QFile::encodeName(destination).toStdString(), signature->toStdString());
      // Made executable only once it is known to be ours.
      constexpr auto kProgramPermissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::ExeOther;
      if (!executable || QFile::setPermissions(destination, kProgramPermissions)) return true;
      reason = "it cannot be made executable";
    } catch (const platform::MinisignError& error) {
      reason = error.what();
    }
  }
  QFile::remove(destination);
  ErrorLog::Append("Update " + server_path.toStdString() + ": " + reason);
  return false;
}

bool UpdaterWindow::Install(const QString& new_program, const QString& new_movie) {
  const QString program = options_.executable_path;
  const QString backup = WithExtension(program, QStringLiteral(".old"));
  const QString movie = MovieBeside(program);
  Rename(program, backup);
  if (!Rename(new_program, program)) {
    Rename(backup, program);
    return false;
  }
  if (!Rename(new_movie, movie)) {
    Rename(backup, program);  // replaces the new program
    return false;
  }
  return true;
}

std::string UpdaterWindow::Address(const QString& server_path) const {
  QString server = options_.update_server;
  while (server.endsWith('/')) server.chop(1);
  return (server + server_path).toStdString();
}

bool UpdaterWindow::RedirectAllowed(const std::string& target) const {
  // Never from https down to http; the signatures stand for the files wherever they come from.
  const bool secure = options_.update_server.startsWith(QLatin1String("https://"));
  return target.rfind("https://", 0) == 0 || (!secure && target.rfind("http://", 0) == 0);
}

void UpdaterWindow::EndApplication() {
  terminate();
  hide();
}

}  // namespace tremolynx
