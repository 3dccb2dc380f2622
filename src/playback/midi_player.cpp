#include "playback/midi_player.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/error_sink.h"
#include "platform/thread_priority.h"
#include "playback/track_outputs.h"

namespace tremolynx {

namespace {

constexpr const char* kWhere = "MIDI file player";

}  // namespace

TMidiPlayer::TMidiPlayer(platform::TimerService& timers)
    : FTimers(timers),
      FMinTimerPeriod(static_cast<int32_t>(timers.MinPeriod())),
      FTimerPeriod(FMinTimerPeriod) {
}

TMidiPlayer::~TMidiPlayer() {
  // Taking the lock also waits out the rest of a period that has just stopped the player at the
  // end of the data: its timer is already gone, but the callback is still returning.
  std::lock_guard lock(FLock);
  FDestroying = true;
  StopLocked();
}

int32_t TMidiPlayer::Position() const {
  std::lock_guard lock(FLock);
  return FIterator.Tick();
}

int32_t TMidiPlayer::Time() const {
  std::lock_guard lock(FLock);
  return FIterator.Time();
}

int32_t TMidiPlayer::TimerPeriod() const {
  std::lock_guard lock(FLock);
  return FTimerPeriod;
}

void TMidiPlayer::SetTimerPeriod(int32_t ms) {
  std::lock_guard lock(FLock);
  if (ms == FTimerPeriod) return;
  FTimerPeriod = std::max(ms, FMinTimerPeriod);
}

int32_t TMidiPlayer::TimerResolution() const {
  std::lock_guard lock(FLock);
  return FTimerResolution;
}

void TMidiPlayer::SetTimerResolution(int32_t ms) {
  std::lock_guard lock(FLock);
  FTimerResolution = ms;
}

TTrackOutputs* TMidiPlayer::TrackOutputs() const {
  std::lock_guard lock(FLock);
  return FTrackOutputs;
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
  if (FTrackOutputs == nullptr || !FTrackOutputs->Active()) {
    SetStateSilently(TState::Playing);
    SwitchTo(TState::Stopped);
    return;
  }
  FIterator.SetMidiData(FTrackOutputs->MidiData());
  // Out to where playback last stopped and back: when the routing was rebuilt meanwhile,
  // this resends every controller and program before the position to the new outputs.
  const int32_t current = FIterator.Tick();
  FIterator.MoveToTick(FStopPosition);
  FIterator.MoveToTick(current);
  // Paused until the timer runs, so that both outcomes below change the state and fire.
  SetStateSilently(TState::Paused);
  FSpeedFactor = speedFactor;
  if (FTimers.BeginPeriod(static_cast<uint32_t>(FTimerPeriod)) != 0) {
    SwitchTo(TState::Stopped);
    return;
  }
  FBegunPeriod = FTimerPeriod;
  if (BoostPriority) {
    FSavedPriority = platform::RaiseProcessPriority();
    FBoosted = true;
  }
  FLastTime = FTimers.Time();
  FScaledRemainder = 0;
  FTimerId = FTimers.SetEvent(static_cast<uint32_t>(std::max(FTimerResolution, 1)),
                              &TMidiPlayer::TimerCallback, reinterpret_cast<uintptr_t>(this));
  if (FTimerId != 0) {
    SwitchTo(speedFactor == 1 ? TState::Playing : TState::FastForward);
    return;
  }
  ReleaseTimer();
  SwitchTo(TState::Stopped);
}

void TMidiPlayer::ReleaseTimer() {
  // Killing first: from the user-interface thread this waits for a callback in progress (which
  // cannot take the lock held here, so it returns at once), and nothing sends after this point.
  if (FTimerId != 0) FTimers.KillEvent(std::exchange(FTimerId, 0));
  if (FBegunPeriod >= 0) FTimers.EndPeriod(static_cast<uint32_t>(std::exchange(FBegunPeriod, -1)));
  if (FBoosted) {
    platform::RestoreProcessPriority(FSavedPriority);
    FBoosted = false;
  }
}

void TMidiPlayer::StopLocked() {
  if (FState != TState::Stopped) {
    ReleaseTimer();
    FStopPosition = FIterator.Tick();
    if (FTrackOutputs != nullptr) FTrackOutputs->AllNotesOff();
  }
  SwitchTo(TState::Stopped);
}

void TMidiPlayer::Resume(TState state) {
  // The paused span is not played: time is measured afresh from here.
  FLastTime = FTimers.Time();
  FScaledRemainder = 0;
  SwitchTo(state);
}

void TMidiPlayer::SetPlay(bool value) {
  std::lock_guard lock(FLock);
  const TState state = FState;
  if (value && state == TState::Stopped) {
    Start(1);
  } else if (value && (state == TState::Paused || state == TState::FastForward)) {
    FSpeedFactor = 1;
    Resume(TState::Playing);
  } else if (!value && state != TState::Stopped) {
    StopLocked();
  }
}

void TMidiPlayer::SetFastForward(bool value) {
  std::lock_guard lock(FLock);
  const TState state = FState;
  if (value && state == TState::Stopped) {
    Start(4);
  } else if (value && (state == TState::Playing || state == TState::Paused)) {
    FSpeedFactor = 4;
    Resume(TState::FastForward);
  } else if (!value && state == TState::FastForward) {
    StopLocked();
  }
}

void TMidiPlayer::SetPaused(bool value) {
  std::lock_guard lock(FLock);
  const TState state = FState;
  if (value && (state == TState::Playing || state == TState::FastForward)) {
    SwitchTo(TState::Paused);
  } else if (!value && state == TState::Paused) {
    Resume(FSpeedFactor == 1 ? TState::Playing : TState::FastForward);
  }
}

void TMidiPlayer::SetPosition(int32_t tick) {
  // The lock keeps every period out for the whole move; the state stays as it is.
  std::lock_guard lock(FLock);
  if (FTrackOutputs != nullptr) {
    FTrackOutputs->AllNotesOff();
    if (tick < FIterator.Tick()) FTrackOutputs->ResetControllers();
  }
  FIterator.MoveToTick(tick);
}

void TMidiPlayer::SetTrackOutputs(TTrackOutputs* value) {
  std::lock_guard lock(FLock);
  if (value == FTrackOutputs) return;
  StopLocked();
  FIterator.MoveToBarBeatTick(0, 0, 0);
  FTrackOutputs = value;
  FIterator.SetTrackOutputs(value);
  StopLocked();
  FIterator.SetMidiData(value != nullptr && value->Active() ? value->MidiData() : nullptr);
}

void TMidiPlayer::TimerCallback(uint32_t, uintptr_t user) {
  reinterpret_cast<TMidiPlayer*>(user)->OnTimer();
}

void TMidiPlayer::OnTimer() {
  std::unique_lock lock(FLock, std::try_to_lock);
  if (!lock.owns_lock()) return;  // a property write is at work; the next period catches up
  bool failed = true;
  platform::GuardThreadBoundary(kWhere, [&] {
    Period();
    failed = false;
  });
  // A period that failed half way has sent part of its events, and the next would most likely
  // fail again: end playback, reported once, rather than every few milliseconds.
  if (failed) platform::GuardThreadBoundary(kWhere, [&] { StopLocked(); });
  // Nothing may touch the player after the lock is released: the end of the data has killed the
  // timer, and the user-interface thread may be waiting to destroy the player.
}

void TMidiPlayer::Period() {
  if (FState == TState::Paused || FState == TState::Stopped) return;
  const uint32_t now = FTimers.Time();
  const uint32_t elapsed = now - std::exchange(FLastTime, now);  // wrap-safe
  // Cannot overflow: below 2^32 times below 2^31, plus less than 100.
  const int64_t scaled = int64_t{elapsed} * TempoPercent.load() + FScaledRemainder;
  FScaledRemainder = scaled % 100;
  const int64_t advance = scaled / 100 * FSpeedFactor;
  FIterator.Advance(static_cast<int32_t>(std::clamp<int64_t>(
      advance, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
  if (FIterator.AtEnd()) StopLocked();
}

}  // namespace tremolynx
