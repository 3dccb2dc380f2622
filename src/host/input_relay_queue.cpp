/*
 * Producers and the draining thread share a ring, its counters and a posted flag under one lock.
 * Push stores a message and, when no drain is pending, posts one to the context's event loop.
 * Drain copies a batch out and frees its slots, then delivers with the lock released, so a slow
 * receiver does not hold up Push.
 */
#include "host/input_relay_queue.h"

#include <QMetaObject>
#include <algorithm>
#include <string>

#include "host/error_log.h"

namespace tremolynx {

// A capacity of 0 becomes 1, since slot indices are taken modulo the ring size.
TInputRelayQueue::TInputRelayQueue(QObject* context,
                                   std::function<void(const TRelayedInput&)> deliver,
                                   size_t capacity)
    : FContext(context),
      FAlive(new QObject),
      FDeliver(std::move(deliver)),
      FRing(std::max<size_t>(capacity, 1)) {
  FBatch.reserve(kBatch);
}

TInputRelayQueue::~TInputRelayQueue() {
  delete FAlive.data();
}

void TInputRelayQueue::Push(const TRelayedInput& message) {
  {
    std::lock_guard lock(FLock);
    if (FCount == FRing.size()) {
      ++FDropped;
    } else {
      // First free slot, wrapping: with 4 slots, head 3 and 2 waiting, this is slot 1.
      FRing[(FHead + FCount) % FRing.size()] = message;
      ++FCount;
    }
    if (FDrainPosted) return;
    FDrainPosted = true;
  }
  PostDrain();
}

void TInputRelayQueue::PostDrain() {
  QObject* alive = FAlive.data();
  QMetaObject::invokeMethod(
      FContext,
      [this, guard = QPointer<QObject>(alive)] {
        if (guard) TErrorLog::Guard([this] { Drain(); });
      },
      Qt::QueuedConnection);
}

void TInputRelayQueue::Drain() {
  uint64_t dropped = 0;
  bool more = false;
  FBatch.clear();
  {
    std::lock_guard lock(FLock);
    // With 2500 waiting and no new arrivals, successive drains take 1024, 1024 and 452.
    const size_t take = std::min(FCount, kBatch);
    for (size_t i = 0; i < take; ++i) FBatch.push_back(FRing[(FHead + i) % FRing.size()]);
    FHead = (FHead + take) % FRing.size();
    FCount -= take;
    dropped = std::exchange(FDropped, 0);
    more = FCount > 0;
    // While this stays true no Push posts, so exactly one invocation is ever pending.
    FDrainPosted = more;
  }
  // Posted before delivering, so that a failing delivery cannot strand what is still queued.
  if (more) PostDrain();
  if (dropped > 0)
    TErrorLog::Append("MIDI input: " + std::to_string(dropped) +
                      " messages were not relayed to the movie (the relay queue was full)");
  for (const TRelayedInput& message : FBatch) FDeliver(message);
}

}  // namespace tremolynx
