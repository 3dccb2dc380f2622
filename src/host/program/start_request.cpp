#include "host/program/start_request.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDesktopServices>

#include "host/base/build_number.h"
#include "host/base/error_log.h"
#include "host/bridge/movie_bridge.h"
#include "host/settings/settings.h"
#include "host/update/updater.h"

namespace tremolynx {

namespace {

constexpr char kProgramName[] = "tremolynx";
constexpr char kLinkScheme[] = "tremolynx:";

// Qt's own options that its application objects take from argv: accepted here, so that they do not
// count as unknown, and otherwise left to Qt.
struct QtOption {
  const char* name;
  const char* value_name;  // nullptr for a switch
};
constexpr QtOption kQtOptions[] = {
    {"platform", "name"},
    {"platformpluginpath", "path"},
    {"platformtheme", "name"},
    {"plugin", "plugin"},
    {"qwindowgeometry", "geometry"},
    {"geometry", "geometry"},
    {"qwindowicon", "icon"},
    {"qwindowtitle", "title"},
    {"session", "session"},
    {"display", "display"},
    {"style", "style"},
    {"stylesheet", "file"},
    {"reverse", nullptr},
    {"widgetcount", nullptr},
};

QString Description() {
  return QStringLiteral(
             "Gives web pages the computer's MIDI devices: it serves its page and a\n"
             "JavaScript library at %1, and runs while a page talks\n"
             "to it.")
      .arg(PageAddress(MovieBridge::kDefaultPort).toString());
}

// The variables are named where they are read; the column is as wide as the longest name.
QString EnvironmentHelp() {
  const auto name = [](const char* variable) {
    return QString::fromLatin1(variable).leftJustified(29);
  };
  return QStringLiteral(
             "\n"
             "Environment:\n"
             "  %1the port of the page and bridge, else %2\n"
             "  %3the update server, https://host[:port]; replaces\n"
             "                               <UpdateServer> of config.xml\n"
             "  %4the minisign public key that updates are checked\n"
             "                               against, instead of the built-in one\n"
             "\n"
             "Qt's own options, such as -platform NAME and -display DISPLAY, go to Qt.\n"
             "The manual page tremolynx(1) tells more.\n")
      .arg(name(MovieBridge::kPortVariable))
      .arg(MovieBridge::kDefaultPort)
      .arg(name(Settings::kUpdateServerVariable), name(Updater::kPublicKeyVariable));
}

QString VersionText() {
  return QStringLiteral(
             "%1 %2 (build %3)\n"
             "Copyright 2026 The Tremolynx developers.\n"
             "Released under the MIT license: there is no warranty.\n")
      .arg(QLatin1String(kProgramName), QLatin1String(TREMOLYNX_VERSION))
      .arg(kBuildNumber);
}

}  // namespace

StartRequest ParseStartRequest(const QStringList& arguments) {
  QCommandLineParser parser;
  // Qt's options are single-dash words (-platform), which this mode reads as long options rather
  // than as a bundle of one-letter ones; "-h" and "-v" still work as they are.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(Description());
  const QCommandLineOption help({"h", "help"}, "Prints this help and ends.");
  const QCommandLineOption version({"v", "version"}, "Prints the version and build and ends.");
  const QCommandLineOption open("open",
                                "Opens the program's page in the default browser once it serves "
                                "it; a running program opens it again.");
  parser.addOptions({help, version, open});
  for (const QtOption& qt : kQtOptions) {
    QCommandLineOption option(QLatin1String(qt.name), QString());
    if (qt.value_name) option.setValueName(QLatin1String(qt.value_name));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  parser.addPositionalArgument("link",
                               "A tremolynx: link that started the program (a web page's); the "
                               "page is not opened then, as the site connects by itself.",
                               "[link]");

  // Qt names the program after the application object's argv[0], or "<executable_name>" without
  // one; it is named as a user types it.
  QString usage = parser.helpText();
  usage = QStringLiteral("Usage: %1 [options] [link]").arg(QLatin1String(kProgramName)) +
          usage.mid(usage.indexOf('\n')) + EnvironmentHelp();
  const auto refuse = [&](const QString& problem) {
    StartRequest refused;
    refused.action = StartRequest::Action::kRefuse;
    refused.text = QLatin1String(kProgramName) + QStringLiteral(": ") + problem + "\n\n" + usage;
    return refused;
  };

  if (!parser.parse(QStringList(QLatin1String(kProgramName)) + arguments))
    return refuse(parser.errorText());
  StartRequest request;
  if (parser.isSet(help)) {
    request.action = StartRequest::Action::kPrintHelp;
    request.text = usage;
    return request;
  }
  if (parser.isSet(version)) {
    request.action = StartRequest::Action::kPrintVersion;
    request.text = VersionText();
    return request;
  }
  for (const QString& argument : parser.positionalArguments()) {
    // A launcher may pass an empty %u when it has no link: that asks for nothing.
    if (argument.isEmpty()) continue;
    // A scheme is compared without regard to case, as browsers hand it on either way.
    if (!argument.startsWith(QLatin1String(kLinkScheme), Qt::CaseInsensitive))
      return refuse(
          QStringLiteral("'%1' is neither an option nor a tremolynx: link.").arg(argument));
    request.from_link = true;
  }
  request.open_requested = parser.isSet(open);
  return request;
}

QUrl PageAddress(quint16 port) {
  return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
}

void OpenPageInBrowser(quint16 port) {
  const QUrl page = PageAddress(port);
  if (QDesktopServices::openUrl(page)) return;
  ErrorLog::Append("No browser could be opened for the page: open " +
                   page.toString().toStdString() + " in one");
}

}  // namespace tremolynx
