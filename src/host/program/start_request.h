#pragma once

#include <QStringList>
#include <QUrl>
#include <QtGlobal>

namespace tremolynx {

// What the command line asks of a start. Every argument but these is ignored, as arguments always
// were.
struct StartRequest {
  // "--open": the user started the program (the desktop menu, scripts/run) and wants its page.
  bool open_requested = false;
  // A "tremolynx:" link started it: the site that linked connects by itself.
  bool from_link = false;

  // The page is opened for a user's start, never for a link's.
  bool OpensPage() const { return open_requested && !from_link; }
};

// `arguments` without the program's own name.
StartRequest ParseStartRequest(const QStringList& arguments);

// Where the program's page is served for `port`.
QUrl PageAddress(quint16 port);

// Opens the page in the user's default browser (Qt's desktop services, which use xdg-open); when
// no browser can be opened, the error log says where to open it by hand.
void OpenPageInBrowser(quint16 port);

}  // namespace tremolynx
