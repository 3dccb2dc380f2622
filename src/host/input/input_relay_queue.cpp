/*
 * Push fills a ring and Drain empties it in batches, meeting under one lock that is released
 * before anything is posted, logged or delivered. The drain_posted_ flag settles who posts: a Push
 * that finds it false does, and Drain keeps it true and posts again itself while messages remain.
 */
#include "host/input/input_relay_queue.h"

#include <QMetaObject>
#include <algorithm>
#include <string>

#include "host/base/error_log.h"

namespace tremolynx {

// A capacity of 0 becomes 1, because the ring's size is the divisor in the index arithmetic.
InputRelayQueue::InputRelayQueue(QObject* context, std::function<void(const RelayedInput&)> deliver,
                                 size_t capacity)
    : context_(context),
      alive_(new QObject),
      deliver_(std::move(deliver)),
      ring_(std::max<size_t>(capacity, 1)) {
  batch_.reserve(kBatch);
}

InputRelayQueue::~InputRelayQueue() {
  delete alive_.data();
}

void InputRelayQueue::Push(const RelayedInput& message) {
  {
    std::lock_guard lock(lock_);
    if (count_ == ring_.size()) {
      ++dropped_;
    } else {
      // In a ring of 4 with head_ 3 and count_ 2, slots 3 and 0 are taken and this goes to slot 1.
      ring_[(head_ + count_) % ring_.size()] = message;
      ++count_;
    }
    if (drain_posted_) return;
    drain_posted_ = true;
  }
  PostDrain();
}

void InputRelayQueue::PostDrain() {
  QObject* alive = alive_.data();
  QMetaObject::invokeMethod(
      context_,
      [this, guard = QPointer<QObject>(alive)] {
        if (guard) ErrorLog::Guard([this] { Drain(); });
      },
      Qt::QueuedConnection);
}

void InputRelayQueue::Drain() {
  uint64_t dropped = 0;
  bool more = false;
  batch_.clear();
  {
    std::lock_guard lock(lock_);
    const size_t take = std::min(count_, kBatch);
    for (size_t i = 0; i < take; ++i) batch_.push_back(ring_[(head_ + i) % ring_.size()]);
    head_ = (head_ + take) % ring_.size();
    count_ -= take;
    dropped = std::exchange(dropped_, 0);
    more = count_ > 0;
    // While this stays true no Push posts, so exactly one invocation is ever pending.
    drain_posted_ = more;
  }
  // Posted before delivering, so that a failing delivery cannot strand what is still queued.
  if (more) PostDrain();
  if (dropped > 0)
    ErrorLog::Append("MIDI input: " + std::to_string(dropped) +
                     " messages were not relayed to the movie (the relay queue was full)");
  for (const RelayedInput& message : batch_) deliver_(message);
}

}  // namespace tremolynx
