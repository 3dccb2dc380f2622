#pragma once

#include <QObject>
#include <QWebSocket>
#include <QtGlobal>
#include <optional>
#include <utility>
#include <vector>

namespace tremolynx {

// The bridge's connections of one kind, each an `Entry` with its `socket` (a QPointer, null once
// the socket has gone) and its `id`: found by either, listed, taken out.
//
// Threads: user-interface thread only.
template <typename Entry>
class ConnectionList {
 public:
  void Add(Entry entry) { entries_.push_back(std::move(entry)); }
  size_t Count() const { return entries_.size(); }
  void Clear() { entries_.clear(); }

  // The entry, whether its socket is still there or not; nullptr when there is none.
  Entry* Find(quint64 id) { return const_cast<Entry*>(std::as_const(*this).Find(id)); }
  const Entry* Find(quint64 id) const {
    for (const Entry& entry : entries_)
      if (entry.id == id) return &entry;
    return nullptr;
  }
  // The entry of `socket`, while the socket is there.
  Entry* Find(const QObject* socket) {
    for (Entry& entry : entries_)
      if (entry.socket == socket && socket != nullptr) return &entry;
    return nullptr;
  }

  std::vector<quint64> Ids() const {
    std::vector<quint64> ids;
    for (const Entry& entry : entries_) ids.push_back(entry.id);
    return ids;
  }

  // Removes the entry and hands it over; nothing when there is none.
  std::optional<Entry> Take(quint64 id) {
    Entry* found = Find(id);
    if (found == nullptr) return std::nullopt;
    Entry taken = std::move(*found);
    std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; });
    return taken;
  }
  // Forgets every entry of `socket`.
  void Forget(const QObject* socket) {
    std::erase_if(entries_, [socket](const Entry& entry) { return entry.socket == socket; });
  }

  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace tremolynx
