#pragma once

#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <utility>
#include <vector>

#include "host/bridge/connection_list.h"

namespace tremolynx {

// The connections that relay for a site the user has not decided on yet ("candidates"): at most
// kMaxCandidates at once, each left undecided for kCandidateTimeoutMs at most, unless its command
// is being handled (in hand) when its time runs out: then it is only marked expired, and waits
// for the decision.
//
// Threads: user-interface thread only.
class CandidateRegistry {
 public:
  static constexpr size_t kMaxCandidates = 4;
  static constexpr int kCandidateTimeoutMs = 10000;

  struct Candidate {
    QPointer<QWebSocket> socket;  // null once the socket has gone
    quint64 id;
    QString site;
    bool web_midi;  // granted, it becomes a Web MIDI session rather than the movie
    bool expired;   // its time ran out while its command was being handled
  };

  bool Full() const { return candidates_.Count() >= kMaxCandidates; }
  void Add(QWebSocket* socket, quint64 id, QString site, bool web_midi) {
    candidates_.Add({socket, id, std::move(site), web_midi, false});
  }
  // The candidate with a live socket, or nullptr.
  Candidate* Find(quint64 id);
  Candidate* Find(const QObject* socket) { return candidates_.Find(socket); }
  std::vector<quint64> Ids() const { return candidates_.Ids(); }
  // Removes the candidate with a live socket and hands it over; nothing when there is none.
  std::optional<Candidate> Take(quint64 id);
  // A socket that disconnected: its candidate, if any, is forgotten.
  void Forget(const QObject* socket) { candidates_.Forget(socket); }
  void Clear() { candidates_.Clear(); }

  // The candidate whose command is being handled; 0 for none.
  quint64 InHand() const { return in_hand_; }
  void SetInHand(quint64 id) { in_hand_ = id; }

 private:
  ConnectionList<Candidate> candidates_;
  quint64 in_hand_ = 0;
};

}  // namespace tremolynx
