#include "sequence/midi_sequence_player.h"

#include <algorithm>
#include <limits>

#include "midi/event_data.h"
#include "platform/error_sink.h"
#include "platform/tick_count.h"
#include "ports/midi_output_port.h"
#include "sequence/midi_sequence.h"
#include "sequence/timed_note_scheduler.h"

namespace tremolynx {

namespace {

// A long pass lets appends (recording on the input callback) through this often.
constexpr size_t kItemsPerLockHold = 4096;

// An item's 16-bit field as the byte the port takes. Values above 255 become 255, which the port
// refuses as a channel or data byte, rather than wrapping round to one it would send.
uint8_t Byte(uint16_t value) {
  return static_cast<uint8_t>(std::min<uint16_t>(value, 0xFF));
}

}  // namespace

TMidiSequencePlayer::TMidiSequencePlayer(std::shared_ptr<TMidiSequence> sequence,
                                         TMidiOutputPort& outputPort, TTimedNoteScheduler& notes,
                                         TTickClock& clock)
    : FOutputPort(outputPort), FNotes(notes), FClock(clock), FSequence(std::move(sequence)) {
}

TMidiSequencePlayer::~TMidiSequencePlayer() {
  Stop();
  if (FThread.joinable()) FThread.join();
}

void TMidiSequencePlayer::Start() {
  if (FThread.joinable() || FEnded) return;
  FThread = std::thread([this] { Execute(); });
}

void TMidiSequencePlayer::Stop() {
  FPlaying = false;
  std::shared_ptr<TMidiSequence> sequence;
  {
    std::lock_guard lock(FSequenceLock);
    sequence = FSequence;
  }
  if (sequence == nullptr) return;
  // Under the sequence's lock: the thread then either has yet to check the flag before its
  // sleep, or already sleeps and gets the notification.
  std::lock_guard lock(sequence->Mutex());
  sequence->ItemAdded().notify_all();
}

std::shared_ptr<TMidiSequence> TMidiSequencePlayer::TakeSequence() {
  std::lock_guard lock(FSequenceLock);
  return std::move(FSequence);
}

void TMidiSequencePlayer::Execute() {
  platform::GuardThreadBoundary("sequence player", [&] {
    FOutputPort.AllNotesOff();
    FStart = FClock.Now();
    if (FSequence != nullptr)
      while (!Pass() && FPlaying) Wait();
  });
  FPlaying = false;
  platform::GuardThreadBoundary("sequence player end", [&] {
    if (OnEnd) OnEnd();
  });
  // Let go of the sequence (perhaps its last holder) before the host can see the end.
  TakeSequence().reset();
  FEnded = true;
}

bool TMidiSequencePlayer::Pass() {
  // FSequence changes only here at the end of the thread, so this thread reads it unlocked.
  TMidiSequence& sequence = *FSequence;
  std::unique_lock lock(sequence.Mutex());
  TSequenceItems& items = sequence.ItemsLocked();
  bool allPlayed = true;
  FPassTime = FClock.Now();
  FPassCount = items.size();
  FJumped = false;
  size_t held = 0;
  for (size_t i = 0; i < FPassCount; ++i) {
    if (!FPlaying) return false;
    // A reference into the deque stays valid while recording appends.
    TSequenceItem& item = items[i];
    const uint32_t elapsed = platform::TicksBetween(FStart, FPassTime);
    if (elapsed > item.Time && !item.Played) {
      FireLocked(items, item);
      allPlayed = allPlayed && item.Played;
      const TSequenceItem fired = item;
      // Sends and reports happen without the lock: recording goes on meanwhile, and a handler
      // may wait for the user-interface thread, which takes this lock for AsText.
      lock.unlock();
      Act(fired);
      lock.lock();
      held = 0;
      continue;
    }
    allPlayed = allPlayed && item.Played;
    if (++held == kItemsPerLockHold) {
      lock.unlock();
      lock.lock();
      held = 0;
    }
  }
  return allPlayed;
}

void TMidiSequencePlayer::FireLocked(TSequenceItems& items, TSequenceItem& item) {
  item.Played = true;
  if (item.Kind != sequence_kind::kLoopMarker) return;
  // Channel is how many times the stretch plays in all (0: without end), Data1 the repeats
  // still to make: with none left the marker lets playback pass.
  if (item.Data1 == 0 && item.Channel != 0) return;
  if (item.Channel != 0) --item.Data1;
  // The rest of this pass runs at the jump's reading: elapsed is then exactly Param. Keeping the
  // pass's earlier reading against the new start would make elapsed wrap round to a huge value,
  // firing everything after the marker at once, whenever the clock had moved by more than Param.
  FPassTime = FClock.Now();
  FStart = FPassTime - item.Param;
  FJumped = true;
  for (TSequenceItem& other : items)
    if (other.Time >= item.Param) other.Played = false;
}

void TMidiSequencePlayer::Act(const TSequenceItem& item) {
  const uint8_t channel = Byte(item.Channel);
  const uint8_t data1 = Byte(item.Data1);
  const uint8_t data2 = Byte(item.Data2);
  // A status byte is built only from a MIDI channel: channel 16 would turn a controller change
  // into a program change.
  const bool midiChannel = channel < 16;
  switch (item.Kind) {
    case sequence_kind::kNoteOn:
      FOutputPort.NoteOn(channel, data1, data2);
      break;
    case sequence_kind::kNoteOff:
      FOutputPort.NoteOff(channel, data1, data2);
      break;
    case sequence_kind::kTimedNote:
      FNotes.Play(channel, data1, data2, item.Param);
      break;
    case sequence_kind::kProgramChange:
      FOutputPort.PatchChange(channel, data1, data2);
      break;
    case sequence_kind::kVolume:
      if (midiChannel)
        FOutputPort.OutEvent(TEventData(static_cast<uint8_t>(midi_status::kController + channel),
                                        sequence_kind::kVolumeController, data1));
      break;
    case sequence_kind::kEventMarker:
      // A report that fails is logged; play goes on.
      platform::GuardThreadBoundary("sequence player event", [&] {
        if (OnEvent) OnEvent(std::to_string(item.Param & 0xFFFFu));
      });
      break;
    case sequence_kind::kController:
      if (midiChannel)
        FOutputPort.OutEvent(
            TEventData(static_cast<uint8_t>(midi_status::kController + channel), data1, data2));
      break;
    case sequence_kind::kPitchBend:
      if (midiChannel)
        FOutputPort.OutEvent(
            TEventData(static_cast<uint8_t>(midi_status::kPitchBend + channel), data1, data2));
      break;
    default:  // the loop marker acted under the lock; other kinds only count as played
      break;
  }
}

void TMidiSequencePlayer::Wait() {
  TMidiSequence& sequence = *FSequence;
  std::unique_lock lock(sequence.Mutex());
  const TSequenceItems& items = sequence.ItemsLocked();
  // A jump may have unmarked items that this pass had passed already, and appended items have
  // not been looked at: either way the next pass comes at once.
  if (!FPlaying || FJumped || items.size() != FPassCount) return;
  const uint32_t elapsed = platform::TicksBetween(FStart, FPassTime);
  // An unplayed item fires once elapsed > Time; the pass fired every one with Time < elapsed, so
  // each is due Time + 1 - elapsed >= 1 ms after the pass. In 64 bits, as Time + 1 may not fit.
  uint64_t waitMs = TTickClock::kMaxWaitMs;
  for (const TSequenceItem& item : items)
    if (!item.Played)
      waitMs = std::min<uint64_t>(waitMs, uint64_t{item.Time} + 1 - std::min(item.Time, elapsed));
  FClock.WaitUntil(lock, sequence.ItemAdded(), FPassTime, static_cast<uint32_t>(waitMs));
}

}  // namespace tremolynx
