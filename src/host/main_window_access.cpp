// The main window's side of web sites embedding the movie: the user's grant, and the commands
// relayed for a granted site.
#include <array>

#include "host/download_rule.h"
#include "host/error_log.h"
#include "host/main_window.h"
#include "host/movie_bridge.h"

namespace tremolynx {

namespace {

// Commands that steer the program itself rather than the MIDI devices: the movie's own, never a
// site's.
constexpr std::array<const char*, 4> kWithheldFromSites = {"setDomain", "update", "Quit",
                                                           "requestAccess"};

bool WithheldFromSites(const QString& command) {
  for (const char* withheld : kWithheldFromSites)
    if (command == QLatin1String(withheld)) return true;
  return false;
}

bool LoadsAFile(const QString& command) {
  return command == QLatin1String("loadMidiFile") ||
         command == QLatin1String("loadAndPlayMidiFile");
}

}  // namespace

// The answer names the origin as the movie sent it, so that the movie can match it.
void MainWindow::RequestAccessCommand(const std::string& args) {
  const QString requested = QString::fromStdString(args);
  const auto answer = [&](const char* verdict) {
    movie_bridge->SetVariable(QStringLiteral("access"),
                              QLatin1String(verdict) + QLatin1Char(' ') + requested);
  };
  const std::optional<QString> origin = OriginAccess::Normalized(requested);
  if (!origin) {
    ErrorLog::Append("requestAccess: '" + args + "' is not a web origin; it is denied");
    answer("denied");
    return;
  }
  const OriginAccess::Result result = origin_access.Request(*origin, ask_access);
  if (result == OriginAccess::Result::kDenied) {
    answer("denied");
    return;
  }
  // Kept at once: the program may not get to end cleanly.
  if (result == OriginAccess::Result::kAllowed) ErrorLog::Guard([this] { SaveSettings(); });
  SetDomainCommand(OriginAccess::Domain(*origin).toStdString());
  answer("granted");
}

void MainWindow::OnRelayedMovieCommand(const QString& command, const QString& args,
                                       const QString& origin) {
  last_command_tick_ = ticks_();
  EchoCommand(command + QStringLiteral(" : ") + args + QStringLiteral(" (from ") + origin +
              QLatin1Char(')'));
  const auto refuse = [&](const std::string& reason) {
    ErrorLog::Append("Command " + command.toStdString() + " from " + origin.toStdString() +
                     " refused: " + reason);
  };
  const std::optional<QString> normalized = OriginAccess::Normalized(origin);
  if (!normalized || !origin_access.Granted(*normalized)) {
    refuse("that site has not been granted access");
    return;
  }
  if (WithheldFromSites(command)) {
    refuse("not for an embedding site");
    return;
  }
  const std::string text = args.toStdString();
  if (!LoadsAFile(command)) {
    RunCommand(command, text);
    return;
  }
  // A site loads files from itself only: never from the user's disk, even when its host is
  // "localhost", a domain the movie's own rule lets read every path.
  const std::string domain = OriginAccess::Domain(*normalized).toStdString();
  const DownloadRule from_the_site = [domain](const std::string& address) {
    return IsWebDownloadAllowed(address, domain);
  };
  // Logged here, as a site's refusals are; LoadMidiFile answers "loaded" -2 as for any refused
  // address, so that the site is not left waiting.
  if (!from_the_site(ResolveMidiFileAddress(text, base_url_)))
    refuse("only http and https addresses on " + domain + " may be loaded");
  LoadMidiFile(text, command == QLatin1String("loadAndPlayMidiFile"), from_the_site);
}

}  // namespace tremolynx
