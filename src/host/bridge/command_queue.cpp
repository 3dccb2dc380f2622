/*
 * Queues entries and hands them to `dispatch_` from one posted loop, which runs until the queue is
 * empty. Push, DropFrom, Clear and DispatchQueued each keep queued_chars_ equal to the sum of the
 * waiting entries' Chars, which Fits relies on.
 */
#include "host/bridge/command_queue.h"

#include "host/base/error_log.h"

namespace tremolynx {

CommandQueue::CommandQueue(std::function<void(const Entry&)> dispatch, QObject* parent)
    : QObject(parent), dispatch_(std::move(dispatch)) {
}

bool CommandQueue::Fits(const Entry& entry) const {
  return entries_.size() < kMaxQueuedCommands && queued_chars_ + entry.Chars() <= kMaxQueuedChars;
}

void CommandQueue::Push(Entry entry) {
  queued_chars_ += entry.Chars();
  entries_.push_back(std::move(entry));
  if (dispatching_ || dispatch_posted_) return;  // the running or posted dispatch takes it
  dispatch_posted_ = true;
  QMetaObject::invokeMethod(this, &CommandQueue::DispatchQueued, Qt::QueuedConnection);
}

size_t CommandQueue::DropFrom(quint64 connection) {
  return std::erase_if(entries_, [this, connection](const Entry& entry) {
    if (entry.connection != connection || entry.kind == Kind::kEnded) return false;
    queued_chars_ -= entry.Chars();
    return true;
  });
}

void CommandQueue::Clear() {
  std::erase_if(entries_, [](const Entry& entry) { return entry.kind != Kind::kEnded; });
  queued_chars_ = 0;
  for (const Entry& entry : entries_) queued_chars_ += entry.Chars();
}

void CommandQueue::DispatchQueued() {
  dispatch_posted_ = false;
  if (dispatching_) return;  // the command being handled returns to this loop
  dispatching_ = true;
  while (!entries_.empty()) {
    // Taken out before it is handled, so the handler may push, drop or clear without touching it.
    // The running command therefore no longer counts in Fits.
    const Entry entry = std::move(entries_.front());
    entries_.pop_front();
    queued_chars_ -= entry.Chars();
    ErrorLog::Guard([&] { dispatch_(entry); });
  }
  dispatching_ = false;
}

}  // namespace tremolynx
