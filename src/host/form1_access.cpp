// The main window's side of web sites embedding the movie: the user's grant, and the commands
// relayed for a granted site.
#include <array>

#include "host/download_rule.h"
#include "host/error_log.h"
#include "host/form1.h"
#include "host/shockwave_flash.h"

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
void TForm1::RequestAccessCommand(const std::string& args) {
  const QString requested = QString::fromStdString(args);
  const auto answer = [&](const char* verdict) {
    ShockwaveFlash1->SetVariable(QStringLiteral("access"),
                                 QLatin1String(verdict) + QLatin1Char(' ') + requested);
  };
  const std::optional<QString> origin = TOriginAccess::Normalized(requested);
  if (!origin) {
    TErrorLog::Append("requestAccess: '" + args + "' is not a web origin; it is denied");
    answer("denied");
    return;
  }
  const TOriginAccess::TResult result = OriginAccess.Request(*origin, AskAccess);
  if (result == TOriginAccess::TResult::Denied) {
    answer("denied");
    return;
  }
  // Kept at once: the program may not get to end cleanly.
  if (result == TOriginAccess::TResult::Allowed) TErrorLog::Guard([this] { SaveSettings(); });
  SetDomainCommand(TOriginAccess::Domain(*origin).toStdString());
  answer("granted");
}

void TForm1::ShockwaveFlash1RelayedFSCommand(const QString& command, const QString& args,
                                             const QString& origin) {
  FLastCommandTick = FTicks();
  EchoCommand(command + QStringLiteral(" : ") + args + QStringLiteral(" (from ") + origin +
              QLatin1Char(')'));
  const auto refuse = [&](const std::string& reason) {
    TErrorLog::Append("Command " + command.toStdString() + " from " + origin.toStdString() +
                      " refused: " + reason);
  };
  const std::optional<QString> normalized = TOriginAccess::Normalized(origin);
  if (!normalized || !OriginAccess.Granted(*normalized)) {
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
  const std::string domain = TOriginAccess::Domain(*normalized).toStdString();
  const DownloadRule fromTheSite = [domain](const std::string& address) {
    return IsWebDownloadAllowed(address, domain);
  };
  // Logged here, as a site's refusals are; LoadMidiFile answers "loaded" -2 as for any refused
  // address, so that the site is not left waiting.
  if (!fromTheSite(ResolveMidiFileAddress(text, FBaseURL)))
    refuse("only http and https addresses on " + domain + " may be loaded");
  LoadMidiFile(text, command == QLatin1String("loadAndPlayMidiFile"), fromTheSite);
}

}  // namespace tremolynx
