#include "host/program/start_request.h"

#include <QDesktopServices>

#include "host/base/error_log.h"

namespace tremolynx {

namespace {

constexpr char kOpenOption[] = "--open";
constexpr char kLinkScheme[] = "tremolynx:";

}  // namespace

StartRequest ParseStartRequest(const QStringList& arguments) {
  StartRequest request;
  for (const QString& argument : arguments) {
    if (argument == QLatin1String(kOpenOption)) request.open_requested = true;
    // A scheme is compared without regard to case, as browsers hand it on either way.
    if (argument.startsWith(QLatin1String(kLinkScheme), Qt::CaseInsensitive))
      request.from_link = true;
  }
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
