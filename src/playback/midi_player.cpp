#include "playback/midi_player.h"

#include <algorithm>
#include <thread>

#include "platform/thread_priority.h"
#include "playback/track_outputs.h"

namespace tremolynx {

namespace {

// Shared by every player of the process: set while a timer callback or a user-interface access
// works on an iterator.
std::atomic_flag busy = ATOMIC_FLAG_INIT;
// How deep this thread is in holding the flag, so that a handler running under it (OnStop at the
// end of the data) may read the player again without waiting for itself.
thread_local int busyDepth = 0;

// Takes the busy flag for the user-interface thread, waiting out a callback in progress (they
// are short: one period's events).
class BusyGuard {
 public:
  BusyGuard() {
    if (busyDepth++ > 0) return;
    while (busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~BusyGuard() {
    if (--busyDepth == 0) busy.clear(std::memory_order_release);
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
};

}  // namespace

TMidiPlayer::TMidiPlayer(platform::TimerService& timers)
    : FTimers(timers),
      FMinTimerPeriod(static_cast<int32_t>(timers.MinPeriod())),
      FTimerPeriod(FMinTimerPeriod) {
}

TMidiPlayer::~TMidiPlayer() {
  FDestroying = true;
  Stop();
}

int32_t TMidiPlayer::Position() const {
  BusyGuard guard;
  return FIterator.Tick();
}

int32_t TMidiPlayer::Time() const {
  BusyGuard guard;
  return FIterator.Time();
}

void TMidiPlayer::SetTimerPeriod(int32_t ms) {
  if (ms == FTimerPeriod) return;
  FTimerPeriod = std::max(ms, FMinTimerPeriod);
}

void TMidiPlayer::SwitchTo(TState state) {
  const TState previous = FState.exchange(state);
  if (previous == state || FDestroying) return;
  const TNotifyEvent* event = nullptr;
  switch (state) {
    case TState::Stopped:
      event = &OnStop;
      break;
    case TState::Paused:
      event = &OnPause;
      break;
    case TState::Playing:
      event = &OnPlay;
      break;
    case TState::FastForward:
      event = &OnFastForward;
      break;
  }
  if (*event) (*event)(this);
}

void TMidiPlayer::Start(int32_t speedFactor) {
  std::lock_guard stopping(FStopLock);
  if (FTrackOutputs == nullptr || !FTrackOutputs->Active()) {
    SetStateSilently(TState::Playing);
    SwitchTo(TState::Stopped);
    return;
  }
  {
    BusyGuard guard;
    FIterator.SetMidiData(FTrackOutputs->MidiData());
    // Out to where playback last stopped and back: when the routing was rebuilt meanwhile,
    // this resends every controller and program before the position to the new outputs.
    const int32_t current = FIterator.Tick();
    FIterator.MoveToTick(FStopPosition);
    SetStateSilently(TState::Paused);
    FIterator.MoveToTick(current);
  }
  FSpeedFactor = speedFactor;
  if (FTimers.BeginPeriod(static_cast<uint32_t>(FTimerPeriod)) != 0) {
    SwitchTo(TState::Stopped);
    return;
  }
  if (BoostPriority) {
    FSavedPriority = platform::RaiseProcessPriority();
    FBoosted = true;
  }
  FLastTime = FTimers.Time();
  const uint32_t id =
      FTimers.SetEvent(static_cast<uint32_t>(std::max(FTimerResolution, 1)),
                       &TMidiPlayer::TimerCallback, reinterpret_cast<uintptr_t>(this));
  if (id != 0) {
    FTimerId = id;
    SwitchTo(speedFactor == 1 ? TState::Playing : TState::FastForward);
    return;
  }
  FTimers.EndPeriod(static_cast<uint32_t>(FTimerPeriod));
  if (FBoosted) {
    platform::RestoreProcessPriority(FSavedPriority);
    FBoosted = false;
  }
  SwitchTo(TState::Stopped);
}

void TMidiPlayer::Stop() {
  std::lock_guard stopping(FStopLock);
  StopLocked();
}

void TMidiPlayer::StopLocked() {
  if (FState != TState::Stopped) {
    // Killing first: from the user-interface thread this waits for a callback in progress, so
    // nothing sends to the outputs after this point.
    if (const uint32_t id = FTimerId.exchange(0); id != 0) FTimers.KillEvent(id);
    FTimers.EndPeriod(static_cast<uint32_t>(FTimerPeriod));
    if (FTrackOutputs != nullptr) FTrackOutputs->AllNotesOff();
    if (FBoosted) {
      platform::RestoreProcessPriority(FSavedPriority);
      FBoosted = false;
    }
    BusyGuard guard;
    FStopPosition = FIterator.Tick();
  }
  SwitchTo(TState::Stopped);
}

void TMidiPlayer::Resume(TState state) {
  // The paused span is not played: time is measured afresh from here.
  FLastTime = FTimers.Time();
  SwitchTo(state);
}

void TMidiPlayer::SetPlay(bool value) {
  const TState state = FState;
  if (value && state == TState::Stopped) {
    Start(1);
  } else if (value && (state == TState::Paused || state == TState::FastForward)) {
    FSpeedFactor = 1;
    Resume(TState::Playing);
  } else if (!value && state != TState::Stopped) {
    Stop();
  }
}

void TMidiPlayer::SetFastForward(bool value) {
  const TState state = FState;
  if (value && state == TState::Stopped) {
    Start(4);
  } else if (value && (state == TState::Playing || state == TState::Paused)) {
    FSpeedFactor = 4;
    Resume(TState::FastForward);
  } else if (!value && state == TState::FastForward) {
    Stop();
  }
}

void TMidiPlayer::SetPaused(bool value) {
  const TState state = FState;
  if (value && (state == TState::Playing || state == TState::FastForward)) {
    SwitchTo(TState::Paused);
  } else if (!value && state == TState::Paused) {
    Resume(FSpeedFactor == 1 ? TState::Playing : TState::FastForward);
  }
}

void TMidiPlayer::SetPosition(int32_t tick) {
  BusyGuard guard;
  const TState noted = FState;
  if (noted == TState::Playing || noted == TState::FastForward) SetStateSilently(TState::Paused);
  if (FTrackOutputs != nullptr) {
    FTrackOutputs->AllNotesOff();
    if (tick < FIterator.Tick()) FTrackOutputs->ResetControllers();
  }
  FIterator.MoveToTick(tick);
  if (FState == TState::Paused) SetStateSilently(noted);
}

void TMidiPlayer::SetTrackOutputs(TTrackOutputs* value) {
  if (value == FTrackOutputs) return;
  Stop();
  {
    BusyGuard guard;
    FIterator.MoveToBarBeatTick(0, 0, 0);
    FTrackOutputs = value;
    FIterator.SetTrackOutputs(value);
  }
  Stop();
  BusyGuard guard;
  FIterator.SetMidiData(value != nullptr && value->Active() ? value->MidiData() : nullptr);
}

void TMidiPlayer::TimerCallback(uint32_t, uintptr_t user) {
  reinterpret_cast<TMidiPlayer*>(user)->OnTimer();
}

void TMidiPlayer::OnTimer() {
  if (busy.test_and_set(std::memory_order_acquire)) return;  // another player or a seek is at work
  ++busyDepth;
  if (FState != TState::Paused) {
    const uint32_t now = FTimers.Time();
    const uint32_t elapsed = now - FLastTime.exchange(now);  // wrap-safe
    // The fraction lost by the division is dropped in every period.
    const int64_t scaled = int64_t{elapsed} * TempoPercent.load() / 100;
    FIterator.Advance(static_cast<int32_t>(scaled) * FSpeedFactor.load());
    // At the end of the data the player stops itself, unless the user-interface thread is
    // starting or stopping it right now; then the next period tries again.
    if (FIterator.AtEnd() && FStopLock.try_lock()) {
      StopLocked();
      FStopLock.unlock();
    }
  }
  --busyDepth;
  busy.clear(std::memory_order_release);
}

}  // namespace tremolynx
