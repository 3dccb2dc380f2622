#include "host/input/recorder.h"

#include <string>

#include "host/base/error_log.h"
#include "host/bridge/movie_bridge.h"
#include "sequence/midi_sequence.h"

namespace tremolynx {

namespace {

constexpr qint64 kFrameReserveBytes = 64 * 1024;

}  // namespace

const int32_t Recorder::kMaxItems = static_cast<int32_t>(
    (MovieBridge::kMaxFrameBytes - kFrameReserveBytes) / MidiSequence::kTextItemLength);

Recorder::Recorder(std::function<uint32_t()> ticks, int32_t max_items)
    : ticks_(std::move(ticks)), max_items_(max_items) {
}

Recorder::~Recorder() = default;

void Recorder::Start() {
  auto sequence = std::make_shared<MidiSequence>();
  {
    std::lock_guard lock(lock_);
    start_tick_ = ticks_();
    recording_ = true;
    sequence_.swap(sequence);
  }
}

QString Recorder::Stop() {
  std::shared_ptr<MidiSequence> sequence;
  {
    std::lock_guard lock(lock_);
    start_tick_ = 0;
    recording_ = false;
    sequence = sequence_;
  }
  // The text is made outside the lock: the callback would wait for it on every message.
  return sequence ? QString::fromStdString(sequence->AsText()) : QString();
}

void Recorder::Discard() {
  {
    std::lock_guard lock(lock_);
    start_tick_ = 0;
    recording_ = false;
  }
  Replace(nullptr);
}

void Recorder::Replace(std::shared_ptr<MidiSequence> sequence) {
  {
    std::lock_guard lock(lock_);
    sequence_.swap(sequence);
  }
  // `sequence` now holds the old one: a long recording is freed here, not under the lock that
  // the input callback waits for.
}

void Recorder::Add(uint8_t kind, uint8_t channel, uint8_t data1, uint8_t data2) {
  {
    std::lock_guard lock(lock_);
    if (!recording_ || !sequence_) return;
    // The tick is read under the lock: read before it, a "recordSequence" in between would make
    // the difference wrap to a time near 2^32.
    sequence_->AddItem(kind, ticks_() - start_tick_, channel, data1, data2);
    if (sequence_->Count() < max_items_) return;
    recording_ = false;
  }
  // Once per recording, outside the lock the next message's callback would wait for.
  ErrorLog::Append("Recording stopped at " + std::to_string(max_items_) +
                   " items: a longer sequence could not be sent back to be played or saved");
}

}  // namespace tremolynx
