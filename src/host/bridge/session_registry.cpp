#include "host/bridge/session_registry.h"

#include <QWebSocket>
#include <utility>

namespace tremolynx {

SessionRegistry::Session* SessionRegistry::Find(quint64 id) {
  return const_cast<Session*>(std::as_const(*this).Find(id));
}

const SessionRegistry::Session* SessionRegistry::Find(quint64 id) const {
  for (const Session& session : sessions_)
    if (session.id == id) return &session;
  return nullptr;
}

SessionRegistry::Session* SessionRegistry::Find(const QObject* socket) {
  for (Session& session : sessions_)
    if (session.socket == socket && socket != nullptr) return &session;
  return nullptr;
}

bool SessionRegistry::FullFor(const QString& site) const {
  size_t count = 0;
  for (const Session& session : sessions_)
    if (session.site == site) ++count;
  return count >= kMaxSessionsPerSite;
}

std::vector<quint64> SessionRegistry::Ids() const {
  std::vector<quint64> ids;
  for (const Session& session : sessions_) ids.push_back(session.id);
  return ids;
}

std::optional<SessionRegistry::Session> SessionRegistry::Take(quint64 id) {
  Session* found = Find(id);
  if (found == nullptr) return std::nullopt;
  Session taken = std::move(*found);
  std::erase_if(sessions_, [id](const Session& session) { return session.id == id; });
  return taken;
}

}  // namespace tremolynx
