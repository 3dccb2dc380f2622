#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tremolynx {

class MidiSequence;

// The current sequence, and the recording of the MIDI input into it.
//
// A recording stops by itself at kMaxItems, with one line in the error log: its text has to travel
// back to the program in one frame to be played or saved, and a longer one never could.
//
// Threads: Add runs on the MIDI input callback thread, everything else on the user-interface
// thread. The sequence and the recording state change together under one lock; Add holds it while
// it reads them and appends, so an item always goes to the sequence that was current when its
// message arrived. Lock order: this lock, then the sequence's own.
class Recorder {
 public:
  // As many items as the largest frame the program takes holds, less room for the frame's keys
  // and a title.
  static const int32_t kMaxItems;

  // `ticks` is the clock of the recorded times; a recording stops at `max_items`.
  explicit Recorder(std::function<uint32_t()> ticks, int32_t max_items = kMaxItems);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // "recordSequence": a new, empty current sequence, recorded from now on.
  void Start();
  // "stopRecordSequence": the current sequence as sequence text; empty when there is none.
  QString Stop();
  // No recording and no current sequence, as at start-up.
  void Discard();
  // Makes `sequence` the current one; the old one is released outside the lock.
  void Replace(std::shared_ptr<MidiSequence> sequence);
  // On the input callback thread: appends an item of sequence kind `kind` while recording.
  void Add(uint8_t kind, uint8_t channel, uint8_t data1, uint8_t data2);

 private:
  std::function<uint32_t()> ticks_;
  const int32_t max_items_;
  std::mutex lock_;
  std::shared_ptr<MidiSequence> sequence_;
  uint32_t start_tick_ = 0;
  // Recording is on. Kept apart from start_tick_, which may be 0 at a tick-count wrap.
  bool recording_ = false;
};

}  // namespace tremolynx
