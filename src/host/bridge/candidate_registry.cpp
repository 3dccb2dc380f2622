#include "host/bridge/candidate_registry.h"

#include <QWebSocket>

namespace tremolynx {

void CandidateRegistry::Add(QWebSocket* socket, quint64 id, QString site, bool web_midi) {
  candidates_.push_back({socket, id, std::move(site), web_midi, false});
}

CandidateRegistry::Candidate* CandidateRegistry::Find(quint64 id) {
  for (Candidate& candidate : candidates_)
    if (candidate.id == id && candidate.socket) return &candidate;
  return nullptr;
}

CandidateRegistry::Candidate* CandidateRegistry::Find(const QObject* socket) {
  for (Candidate& candidate : candidates_)
    if (candidate.socket == socket && socket != nullptr) return &candidate;
  return nullptr;
}

std::vector<quint64> CandidateRegistry::Ids() const {
  std::vector<quint64> ids;
  for (const Candidate& candidate : candidates_) ids.push_back(candidate.id);
  return ids;
}

std::optional<CandidateRegistry::Candidate> CandidateRegistry::Take(quint64 id) {
  Candidate* found = Find(id);
  if (found == nullptr) return std::nullopt;
  Candidate taken = std::move(*found);
  std::erase_if(candidates_, [id](const Candidate& candidate) { return candidate.id == id; });
  return taken;
}

void CandidateRegistry::Forget(const QObject* socket) {
  std::erase_if(candidates_,
                [socket](const Candidate& candidate) { return candidate.socket == socket; });
}

}  // namespace tremolynx
