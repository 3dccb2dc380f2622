/*
 * Reads what a WebSocket connection is for from its address's query.
 */
#include "host/bridge/socket_request.h"

#include <QUrlQuery>

namespace tremolynx {

SocketRequest ReadSocketRequest(const QUrl& url) {
  const QUrlQuery query(url);
  SocketRequest request;
  // An item present without a value still sets the site, to an empty string; without the item it
  // stays unset.
  if (query.hasQueryItem(QLatin1String(bridge_paths::kSiteQueryItem)))
    request.site =
        query.queryItemValue(QLatin1String(bridge_paths::kSiteQueryItem), QUrl::FullyDecoded);
  request.web_midi = query.hasQueryItem(QLatin1String(bridge_paths::kWebMidiQueryItem));
  return request;
}

}  // namespace tremolynx
