/*
 * Limits one site's share by counting its sessions afresh on each call; a session without a site
 * equals no string and never counts.
 */
#include "host/bridge/session_registry.h"

#include <QWebSocket>
#include <algorithm>

namespace tremolynx {

bool SessionRegistry::FullFor(const QString& site) const {
  const auto count = std::count_if(Entries().begin(), Entries().end(),
                                   [&](const Session& session) { return session.site == site; });
  return static_cast<size_t>(count) >= kMaxSessionsPerSite;
}

}  // namespace tremolynx
