#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"
#include "sequence/sequence_item.h"

namespace tremolynx {

// An exchange text that cannot be read: a character that is no hexadecimal digit (message
// "'$<field>' n'est pas une valeur entière correcte") or a length that is no multiple of 23.
class SequenceTextError : public Exception {
 public:
  using Exception::Exception;
};

// A deque, so that an append on the input callback never moves the items already stored (no
// reallocation of a large list under the lock) and references to items stay valid while
// recording goes on.
using SequenceItems = std::deque<SequenceItem>;

// A recorded or received sequence: its items in arrival order, never sorted. Shared through
// std::shared_ptr: the host holds the current sequence, a player holds the one it plays, and the
// last holder destroys it.
//
// Threads: every member may be called from any thread; each takes the sequence's own lock.
// Recording appends on the MIDI input callback thread (AddItem), the user-interface thread reads
// the text or exports, and the sequence player reads items and changes Played and a loop marker's
// Data1 under Mutex() through ItemsLocked(). Nobody may hold Mutex() while waiting for the
// user-interface thread, which takes it for AsText.
class MidiSequence {
 public:
  MidiSequence() = default;
  MidiSequence(const MidiSequence&) = delete;
  MidiSequence& operator=(const MidiSequence&) = delete;

  // One item per group of 23 characters, hexadecimal digits in either letter case: Kind (1),
  // Time (8), Channel (2), Data1 (2), Data2 (2), Param (8). A loop marker with Channel
  // above 0 gets Data1 = Channel - 1 whatever its text says. An empty text gives an empty
  // sequence. Raises SequenceTextError, and makes nothing, for a text that cannot be read.
  static std::shared_ptr<MidiSequence> CreateFromText(std::string_view text);
  // The items as exchange text, capital letters; empty for an empty sequence.
  std::string AsText() const;

  // Appends an item with Param 0, not played: what recording calls, on the input callback.
  void AddItem(uint8_t kind, uint32_t time, uint16_t channel, uint16_t data1, uint16_t data2);
  // Appends a copy of item, Param and Played included.
  void Append(const SequenceItem& item);

  int32_t Count() const;
  // A copy of item `index`; raises std::out_of_range when there is none.
  SequenceItem Item(int32_t index) const;
  // A copy of every item, taken at once under the lock.
  std::vector<SequenceItem> Snapshot() const;

  // The lock guarding the items, for a reader that must see several items and change them
  // consistently (the player).
  std::mutex& Mutex() const { return mutex_; }
  // The items; only while holding Mutex(). References stay valid across appends.
  SequenceItems& ItemsLocked() { return items_; }
  const SequenceItems& ItemsLocked() const { return items_; }
  // Notified (notify_all, after the lock is released) after every append, so that a player
  // waiting on Mutex() for its next item also wakes for an appended one. A waiter may share it
  // for its own wake-ups (a stop): notify it while holding or after releasing Mutex().
  std::condition_variable& ItemAdded() const { return item_added_; }

  // Characters of one item in the exchange text.
  static constexpr std::size_t kTextItemLength = 23;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable item_added_;
  SequenceItems items_;
};

}  // namespace tremolynx
