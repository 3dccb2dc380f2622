#include "host/bridge/socket_request.h"

#include <QUrlQuery>

namespace tremolynx {

std::optional<QString> RequestedSite(const QUrl& url) {
  const QUrlQuery query(url);
  if (!query.hasQueryItem(QLatin1String(bridge_paths::kSiteQueryItem))) return std::nullopt;
  return query.queryItemValue(QLatin1String(bridge_paths::kSiteQueryItem), QUrl::FullyDecoded);
}

}  // namespace tremolynx
