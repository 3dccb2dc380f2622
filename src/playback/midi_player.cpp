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

MidiPlayer::MidiPlayer(platform::TimerService& timers)
    : timers_(timers),
      min_timer_period_(static_cast<int32_t>(timers.MinPeriod())),
      timer_period_(min_timer_period_) {
}

MidiPlayer::~MidiPlayer() {
  // Taking the lock also waits out the rest of a period that has just stopped the player at the
  // end of the data: its timer is already gone, but the callback is still returning.
  std::lock_guard lock(lock_);
  destroying_ = true;
  StopLocked();
}

int32_t MidiPlayer::Position() const {
  std::lock_guard lock(lock_);
  return iterator_.Tick();
}

int32_t MidiPlayer::Time() const {
  std::lock_guard lock(lock_);
  return iterator_.Time();
}

int32_t MidiPlayer::TimerPeriod() const {
  std::lock_guard lock(lock_);
  return timer_period_;
}

void MidiPlayer::SetTimerPeriod(int32_t ms) {
  std::lock_guard lock(lock_);
  if (ms == timer_period_) return;
  timer_period_ = std::max(ms, min_timer_period_);
}

int32_t MidiPlayer::TimerResolution() const {
  std::lock_guard lock(lock_);
  return timer_resolution_;
}

void MidiPlayer::SetTimerResolution(int32_t ms) {
  std::lock_guard lock(lock_);
  timer_resolution_ = ms;
}

TrackOutputs* MidiPlayer::Outputs() const {
  std::lock_guard lock(lock_);
  return outputs_;
}

void MidiPlayer::SwitchTo(PlayerState state) {
  const PlayerState previous = state_.exchange(state);
  if (previous == state || destroying_) return;
  const PlayerCallback* event = nullptr;
  switch (state) {
    case PlayerState::kStopped:
      event = &on_stop;
      break;
    case PlayerState::kPaused:
      event = &on_pause;
      break;
    case PlayerState::kPlaying:
      event = &on_play;
      break;
    case PlayerState::kFastForward:
      event = &on_fast_forward;
      break;
  }
  if (*event) (*event)(this);
}

void MidiPlayer::Start(int32_t speed_factor) {
  if (outputs_ == nullptr || !outputs_->Active()) {
    SetStateSilently(PlayerState::kPlaying);
    SwitchTo(PlayerState::kStopped);
    return;
  }
  iterator_.SetFile(outputs_->File());
  // Out to where playback last stopped and back: when the routing was rebuilt meanwhile,
  // this resends every controller and program before the position to the new outputs.
  const int32_t current = iterator_.Tick();
  iterator_.MoveToTick(stop_position_);
  iterator_.MoveToTick(current);
  // Paused until the timer runs, so that both outcomes below change the state and fire.
  SetStateSilently(PlayerState::kPaused);
  speed_factor_ = speed_factor;
  if (timers_.BeginPeriod(static_cast<uint32_t>(timer_period_)) != 0) {
    SwitchTo(PlayerState::kStopped);
    return;
  }
  begun_period_ = timer_period_;
  if (boost_priority) {
    saved_priority_ = platform::RaiseProcessPriority();
    boosted_ = true;
  }
  last_time_ = timers_.Time();
  scaled_remainder_ = 0;
  timer_id_ =
      timers_.StartPeriodicTimer(static_cast<uint32_t>(std::max(timer_resolution_, 1)),
                                 &MidiPlayer::TimerCallback, reinterpret_cast<uintptr_t>(this));
  if (timer_id_ != 0) {
    SwitchTo(speed_factor == 1 ? PlayerState::kPlaying : PlayerState::kFastForward);
    return;
  }
  ReleaseTimer();
  SwitchTo(PlayerState::kStopped);
}

void MidiPlayer::ReleaseTimer() {
  // Stopping first: from the user-interface thread this waits for a callback in progress (which
  // cannot take the lock held here, so it returns at once), and nothing sends after this point.
  if (timer_id_ != 0) timers_.StopPeriodicTimer(std::exchange(timer_id_, 0));
  if (begun_period_ >= 0)
    timers_.EndPeriod(static_cast<uint32_t>(std::exchange(begun_period_, -1)));
  if (boosted_) {
    platform::RestoreProcessPriority(saved_priority_);
    boosted_ = false;
  }
}

void MidiPlayer::StopLocked() {
  if (state_ != PlayerState::kStopped) {
    ReleaseTimer();
    stop_position_ = iterator_.Tick();
    if (outputs_ != nullptr) outputs_->AllNotesOff();
  }
  SwitchTo(PlayerState::kStopped);
}

void MidiPlayer::Resume(PlayerState state) {
  // The paused span is not played: time is measured afresh from here.
  last_time_ = timers_.Time();
  scaled_remainder_ = 0;
  SwitchTo(state);
}

void MidiPlayer::SetPlay(bool value) {
  std::lock_guard lock(lock_);
  const PlayerState state = state_;
  if (value && state == PlayerState::kStopped) {
    Start(1);
  } else if (value && (state == PlayerState::kPaused || state == PlayerState::kFastForward)) {
    speed_factor_ = 1;
    Resume(PlayerState::kPlaying);
  } else if (!value && state != PlayerState::kStopped) {
    StopLocked();
  }
}

void MidiPlayer::SetFastForward(bool value) {
  std::lock_guard lock(lock_);
  const PlayerState state = state_;
  if (value && state == PlayerState::kStopped) {
    Start(4);
  } else if (value && (state == PlayerState::kPlaying || state == PlayerState::kPaused)) {
    speed_factor_ = 4;
    Resume(PlayerState::kFastForward);
  } else if (!value && state == PlayerState::kFastForward) {
    StopLocked();
  }
}

void MidiPlayer::SetPaused(bool value) {
  std::lock_guard lock(lock_);
  const PlayerState state = state_;
  if (value && (state == PlayerState::kPlaying || state == PlayerState::kFastForward)) {
    SwitchTo(PlayerState::kPaused);
  } else if (!value && state == PlayerState::kPaused) {
    Resume(speed_factor_ == 1 ? PlayerState::kPlaying : PlayerState::kFastForward);
  }
}

void MidiPlayer::SetPosition(int32_t tick) {
  // The lock keeps every period out for the whole move; the state stays as it is.
  std::lock_guard lock(lock_);
  if (outputs_ != nullptr) {
    outputs_->AllNotesOff();
    if (tick < iterator_.Tick()) outputs_->ResetControllers();
  }
  iterator_.MoveToTick(tick);
}

void MidiPlayer::SetOutputs(TrackOutputs* value) {
  std::lock_guard lock(lock_);
  if (value == outputs_) return;
  StopLocked();
  iterator_.MoveToBarBeatTick(0, 0, 0);
  outputs_ = value;
  iterator_.SetOutputs(value);
  StopLocked();
  iterator_.SetFile(value != nullptr && value->Active() ? value->File() : nullptr);
}

void MidiPlayer::TimerCallback(uint32_t, uintptr_t user) {
  reinterpret_cast<MidiPlayer*>(user)->OnTimer();
}

void MidiPlayer::OnTimer() {
  std::unique_lock lock(lock_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // a setter is at work; the next period catches up
  bool failed = true;
  platform::GuardThreadBoundary(kWhere, [&] {
    Period();
    failed = false;
  });
  // A period that failed half way has sent part of its events, and the next would most likely
  // fail again: end playback, reported once, rather than every few milliseconds.
  if (failed) platform::GuardThreadBoundary(kWhere, [&] { StopLocked(); });
  // Nothing may touch the player after the lock is released: the end of the data has stopped the
  // timer, and the user-interface thread may be waiting to destroy the player.
}

void MidiPlayer::Period() {
  if (state_ == PlayerState::kPaused || state_ == PlayerState::kStopped) return;
  const uint32_t now = timers_.Time();
  const uint32_t elapsed = now - std::exchange(last_time_, now);  // wrap-safe
  // Cannot overflow: below 2^32 times below 2^31, plus less than 100.
  const int64_t scaled = int64_t{elapsed} * tempo_percent.load() + scaled_remainder_;
  scaled_remainder_ = scaled % 100;
  const int64_t advance = scaled / 100 * speed_factor_;
  iterator_.Advance(static_cast<int32_t>(std::clamp<int64_t>(
      advance, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
  if (iterator_.AtEnd()) StopLocked();
}

}  // namespace tremolynx
