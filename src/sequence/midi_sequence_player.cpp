#include "sequence/midi_sequence_player.h"

#include <algorithm>
#include <limits>

#include "midi/event_data.h"
#include "platform/error_sink.h"
#include "ports/midi_output_port.h"
#include "sequence/midi_sequence.h"
#include "sequence/timed_note_scheduler.h"

namespace tremolynx {

namespace {

// A long pass lets appends (recording on the input callback) through this often.
constexpr size_t kItemsPerLockHold = 4096;

uint64_t Us(uint32_t ms) {
  return uint64_t{ms} * 1000;
}

// The player whose thread this is, so that a handler calling Stop on its own player does not wait
// for the lock its thread holds.
thread_local const MidiSequencePlayer* playing_here = nullptr;

// An item's 16-bit field as the byte the port takes. Values above 255 become 255, which the port
// refuses as a channel or data byte, rather than wrapping round to one it would send.
uint8_t Byte(uint16_t value) {
  return static_cast<uint8_t>(std::min<uint16_t>(value, 0xFF));
}

}  // namespace

MidiSequencePlayer::MidiSequencePlayer(std::shared_ptr<MidiSequence> sequence,
                                       MidiOutputPort& output_port, TimedNoteScheduler& notes,
                                       platform::TimerService& clock)
    : output_port_(output_port), notes_(notes), clock_(clock), sequence_(std::move(sequence)) {
}

MidiSequencePlayer::~MidiSequencePlayer() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void MidiSequencePlayer::Start() {
  if (thread_.joinable() || ended_) return;
  thread_ = std::thread([this] { Execute(); });
}

void MidiSequencePlayer::Stop() {
  if (playing_here == this) {
    playing_ = false;  // from a handler on the player's own thread, which holds act_lock_
  } else {
    // Waits out an item being sent (the thread never holds this lock while it waits), so that
    // the caller's release of the notes comes after everything this player sent.
    std::lock_guard act(act_lock_);
    playing_ = false;
  }
  std::shared_ptr<MidiSequence> sequence;
  {
    std::lock_guard lock(sequence_lock_);
    sequence = sequence_;
  }
  if (sequence == nullptr) return;
  // Under the sequence's lock: the thread then either has yet to check the flag before its
  // sleep, or already sleeps and gets the notification.
  std::lock_guard lock(sequence->Mutex());
  sequence->ItemAdded().notify_all();
}

std::shared_ptr<MidiSequence> MidiSequencePlayer::TakeSequence() {
  std::lock_guard lock(sequence_lock_);
  return std::move(sequence_);
}

void MidiSequencePlayer::Execute() {
  playing_here = this;
  platform::GuardThreadBoundary("sequence player", [&] {
    output_port_.AllNotesOff();
    start_ = clock_.NowUs();
    if (sequence_ != nullptr)
      while (!Pass() && playing_) Wait();
  });
  playing_ = false;
  platform::GuardThreadBoundary("sequence player end", [&] {
    if (on_end) on_end();
  });
  // Let go of the sequence (perhaps its last holder) before the host can see the end.
  TakeSequence().reset();
  ended_ = true;
}

bool MidiSequencePlayer::Pass() {
  // sequence_ changes only here at the end of the thread, so this thread reads it unlocked.
  MidiSequence& sequence = *sequence_;
  std::unique_lock lock(sequence.Mutex());
  SequenceItems& items = sequence.ItemsLocked();
  bool all_played = true;
  pass_time_ = clock_.NowUs();
  pass_count_ = items.size();
  jumped_ = false;
  ExtendOrderedLocked(items);
  // The run in time order, from the first item not yet known played: once an unplayed item is
  // not due, none after it in the run is, so the pass leaves the run there. A jump back only
  // moves next_ back; the pass goes on after the marker and comes back to next_ in the next one.
  for (size_t i = next_; i < ordered_end_; ++i) {
    if (!playing_) return false;
    SequenceItem& item = items[i];
    bool played = item.played;
    if (!played) {
      if (pass_time_ - start_ <= Us(item.time)) {
        all_played = false;
        break;
      }
      played = FireLocked(lock, items, i);
    }
    if (played && next_ == i) ++next_;
    all_played = all_played && played;
  }
  // The items from the first one out of order on: each is looked at in every pass.
  size_t held = 0;
  for (size_t i = ordered_end_; i < pass_count_; ++i) {
    if (!playing_) return false;
    // A reference into the deque stays valid while recording appends.
    SequenceItem& item = items[i];
    const uint64_t elapsed = pass_time_ - start_;
    if (elapsed > Us(item.time) && !item.played) {
      all_played = FireLocked(lock, items, i) && all_played;
      held = 0;
      continue;
    }
    all_played = all_played && item.played;
    if (++held == kItemsPerLockHold) {
      lock.unlock();
      lock.lock();
      held = 0;
    }
  }
  return all_played;
}

void MidiSequencePlayer::ExtendOrderedLocked(const SequenceItems& items) {
  for (; ordered_ && ordered_end_ < pass_count_; ++ordered_end_) {
    const SequenceItem& item = items[ordered_end_];
    if (ordered_end_ > 0 && item.time < items[ordered_end_ - 1].time) {
      ordered_ = false;
      break;
    }
    // Played before play began (a sequence handed over half played): counted like one this
    // player played, so that a jump back unmarks it.
    if (item.played) played_end_ = ordered_end_ + 1;
  }
}

bool MidiSequencePlayer::FireLocked(std::unique_lock<std::mutex>& lock, SequenceItems& items,
                                    size_t index) {
  SequenceItem& item = items[index];
  item.played = true;
  if (index < ordered_end_) played_end_ = std::max(played_end_, index + 1);
  // Channel is how many times the stretch plays in all (0: without end), Data1 the repeats
  // still to make: with none left the marker lets playback pass.
  if (item.kind == sequence_kind::kLoopMarker && (item.data1 != 0 || item.channel == 0)) {
    if (item.channel != 0) --item.data1;
    JumpLocked(items, item);
  }
  const bool played = item.played;
  const SequenceItem fired = item;
  // Sends and reports happen without the lock: recording goes on meanwhile, and a handler may
  // wait for the user-interface thread, which takes this lock for AsText.
  lock.unlock();
  Act(fired);
  lock.lock();
  return played;
}

void MidiSequencePlayer::JumpLocked(SequenceItems& items, const SequenceItem& marker) {
  // The rest of this pass runs at the jump's reading. Keeping the pass's earlier reading against
  // the new start could make elapsed wrap round to a huge value, firing everything after the
  // marker at once, whenever the clock had moved by more than Param.
  pass_time_ = clock_.NowUs();
  // The stretch should have ended at the marker's Time: the next pass starts there, so the jump's
  // own lateness (a microsecond at least, as the marker fires once its Time is passed) is not
  // added to every round. A loop whose target is not before its marker has no length to keep.
  const uint64_t late = pass_time_ - start_ - Us(marker.time);
  const uint64_t period = Us(marker.time) - Us(marker.param);
  if (marker.param < marker.time && late <= period)
    start_ += period;
  else
    start_ = pass_time_ - Us(marker.param);
  jumped_ = true;
  // Every item from the loop target on plays again. In the run in time order those are the ones
  // from the target's place on, and only those up to played_end_ are marked.
  const auto target =
      std::partition_point(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(ordered_end_),
                           [&](const SequenceItem& item) { return item.time < marker.param; });
  const size_t from = static_cast<size_t>(target - items.begin());
  for (size_t i = from; i < played_end_; ++i) items[i].played = false;
  played_end_ = std::min(played_end_, from);
  next_ = std::min(next_, from);
  for (size_t i = ordered_end_; i < items.size(); ++i)
    if (items[i].time >= marker.param) items[i].played = false;
}

void MidiSequencePlayer::Act(const SequenceItem& item) {
  // A Stop from another thread either comes before this (and nothing is sent) or waits for it.
  std::lock_guard act(act_lock_);
  if (!playing_) return;
  const uint8_t channel = Byte(item.channel);
  const uint8_t data1 = Byte(item.data1);
  const uint8_t data2 = Byte(item.data2);
  // A status byte is built only from a MIDI channel: channel 16 would turn a controller change
  // into a program change.
  const bool midi_channel = channel < 16;
  switch (item.kind) {
    case sequence_kind::kNoteOn:
      output_port_.NoteOn(channel, data1, data2);
      break;
    case sequence_kind::kNoteOff:
      output_port_.NoteOff(channel, data1, data2);
      break;
    case sequence_kind::kTimedNote:
      notes_.Play(channel, data1, data2, item.param);
      break;
    case sequence_kind::kProgramChange:
      output_port_.PatchChange(channel, data1, data2);
      break;
    case sequence_kind::kVolume:
      if (midi_channel)
        output_port_.OutEvent(EventData(static_cast<uint8_t>(midi_status::kController + channel),
                                        sequence_kind::kVolumeController, data1));
      break;
    case sequence_kind::kEventMarker:
      // A report that fails is logged; play goes on.
      platform::GuardThreadBoundary("sequence player event", [&] {
        if (on_event) on_event(std::to_string(item.param & 0xFFFFu));
      });
      break;
    case sequence_kind::kController:
      if (midi_channel)
        output_port_.OutEvent(
            EventData(static_cast<uint8_t>(midi_status::kController + channel), data1, data2));
      break;
    case sequence_kind::kPitchBend:
      if (midi_channel)
        output_port_.OutEvent(
            EventData(static_cast<uint8_t>(midi_status::kPitchBend + channel), data1, data2));
      break;
    default:  // the loop marker acted under the lock; other kinds only count as played
      break;
  }
}

void MidiSequencePlayer::Wait() {
  MidiSequence& sequence = *sequence_;
  std::unique_lock lock(sequence.Mutex());
  const SequenceItems& items = sequence.ItemsLocked();
  // A jump may have unmarked items that this pass had passed already, and appended items have
  // not been looked at: either way the next pass comes at once.
  if (!playing_ || jumped_ || items.size() != pass_count_) return;
  const uint64_t elapsed = pass_time_ - start_;
  // An unplayed item fires once elapsed > Time, its first microsecond after Time; the pass fired
  // every one whose Time lies before elapsed.
  uint64_t wait_us = platform::TimerService::kNever;
  const auto consider = [&](const SequenceItem& item) {
    if (!item.played)
      wait_us = std::min(wait_us, Us(item.time) + 1 - std::min(Us(item.time), elapsed));
  };
  // Without a jump the pass left next_ on the run's earliest unplayed item.
  if (next_ < ordered_end_) consider(items[next_]);
  for (size_t i = ordered_end_; i < pass_count_; ++i) consider(items[i]);
  clock_.WaitUntil(lock, sequence.ItemAdded(),
                   wait_us == platform::TimerService::kNever ? wait_us : pass_time_ + wait_us);
}

}  // namespace tremolynx
