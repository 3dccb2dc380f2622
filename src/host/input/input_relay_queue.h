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
struct RelayedInput {
  uint8_t channel = 0;
  uint8_t type = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;

  friend bool operator==(const RelayedInput&, const RelayedInput&) = default;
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
class InputRelayQueue {
 public:
  static constexpr size_t kDefaultCapacity = 65536;
  static constexpr size_t kBatch = 1024;

  InputRelayQueue(QObject* context, std::function<void(const RelayedInput&)> deliver,
                  size_t capacity = kDefaultCapacity);
  ~InputRelayQueue();
  InputRelayQueue(const InputRelayQueue&) = delete;
  InputRelayQueue& operator=(const InputRelayQueue&) = delete;

  // Allocates nothing unless it has to post the delivery.
  void Push(const RelayedInput& message);

 private:
  void PostDrain();
  void Drain();

  QObject* context_;
  // Lets a posted invocation tell that its queue is gone: it is deleted with the queue.
  QPointer<QObject> alive_;
  std::function<void(const RelayedInput&)> deliver_;

  std::mutex lock_;  // guards the ring, dropped_ and drain_posted_
  std::vector<RelayedInput> ring_;
  size_t head_ = 0;  // oldest message
  size_t count_ = 0;
  uint64_t dropped_ = 0;
  bool drain_posted_ = false;

  std::vector<RelayedInput> batch_;  // user-interface thread only
};

}  // namespace tremolynx
