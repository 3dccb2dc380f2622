#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>

namespace tremolynx {

// The exit status of a start whose command line cannot be read, as for most programs on Linux.
inline constexpr int kUsageErrorExitStatus = 2;

// What the command line asks of a start. It is read before anything else happens, so that
// "--help", "--version" and a mistyped option answer on a terminal without a display, and never
// take the instance lock or start the bridge.
struct StartRequest {
  enum class Action {
    kRun,           // start the program (or hand over to the running one)
    kPrintHelp,     // print `text` on standard output and end with status 0
    kPrintVersion,  // the same, for the version
    kRefuse,        // print `text` (what is wrong, then the usage) on standard error, end with
                    // kUsageErrorExitStatus
  };
  Action action = Action::kRun;
  QString text;

  // "--open": the user started the program (the desktop menu, scripts/run) and wants its page.
  bool open_requested = false;
  // A "tremolynx:" link started it: the site that linked connects by itself.
  bool from_link = false;

  // The page is opened for a user's start, never for a link's.
  bool OpensPage() const { return open_requested && !from_link; }
};

// `arguments` without the program's own name. Qt's own options (-platform, -display, -style, ...)
// are accepted and left to the application object, which reads them from argv.
StartRequest ParseStartRequest(const QStringList& arguments);

// Where the program's page is served for `port`.
QUrl PageAddress(quint16 port);

// Opens the page in the user's default browser (Qt's desktop services, which use xdg-open); when
// no browser can be opened, the error log says where to open it by hand.
void OpenPageInBrowser(quint16 port);

}  // namespace tremolynx
