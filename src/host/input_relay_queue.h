#pragma once

#include <QObject>
#include <QPointer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace tremolynx {

// One input message as the movie hears it: the four "midiInputEvent*" values.
struct TRelayedInput {
  uint8_t Channel = 0;
  uint8_t Type = 0;
  uint8_t Data1 = 0;
  uint8_t Data2 = 0;

  friend bool operator==(const TRelayedInput&, const TRelayedInput&) = default;
};

// Hands relayed input messages from the MIDI input callback threads to the user-interface thread,
// in arrival order. The callback only appends to a ring of fixed capacity under a short lock and
// posts one queued invocation when none is pending; that invocation delivers up to kBatch
// messages and posts the next one while more wait, so a burst costs a handful of invocations and
// the user-interface thread stays responsive while it works through a long one.
//
// When the user-interface thread falls so far behind that the ring is full, newer messages are
// dropped (the callback never waits for it) and the next delivery writes one line to the error
// log with how many were not relayed.
//
// Threads: Push from any thread; construction, destruction and Deliver on the thread of
// `context`. Destroy the queue only once no thread can call Push any more. A pending invocation
// dies with `context`; one of a destroyed queue whose context lives on does nothing.
class TInputRelayQueue {
 public:
  static constexpr size_t kDefaultCapacity = 65536;
  static constexpr size_t kBatch = 1024;

  TInputRelayQueue(QObject* context, std::function<void(const TRelayedInput&)> deliver,
                   size_t capacity = kDefaultCapacity);
  ~TInputRelayQueue();
  TInputRelayQueue(const TInputRelayQueue&) = delete;
  TInputRelayQueue& operator=(const TInputRelayQueue&) = delete;

  // Allocates nothing unless it has to post the delivery.
  void Push(const TRelayedInput& message);

 private:
  void PostDrain();
  void Drain();

  QObject* FContext;
  // Lets a posted invocation tell that its queue is gone: it is deleted with the queue.
  QPointer<QObject> FAlive;
  std::function<void(const TRelayedInput&)> FDeliver;

  std::mutex FLock;  // guards the ring, FDropped and FDrainPosted
  std::vector<TRelayedInput> FRing;
  size_t FHead = 0;  // oldest message
  size_t FCount = 0;
  uint64_t FDropped = 0;
  bool FDrainPosted = false;

  std::vector<TRelayedInput> FBatch;  // user-interface thread only
};

}  // namespace tremolynx
