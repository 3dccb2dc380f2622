/*
 * Looks candidates up by id, treating one whose socket has gone as absent; Take leaves such an
 * entry in the list.
 */
#include "host/bridge/candidate_registry.h"

#include <QWebSocket>

namespace tremolynx {

CandidateRegistry::Candidate* CandidateRegistry::Find(quint64 id) {
  Candidate* found = candidates_.Find(id);
  return found != nullptr && found->socket ? found : nullptr;
}

std::optional<CandidateRegistry::Candidate> CandidateRegistry::Take(quint64 id) {
  if (Find(id) == nullptr) return std::nullopt;
  return candidates_.Take(id);
}

}  // namespace tremolynx
