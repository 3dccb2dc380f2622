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

// Real microseconds x percent x factor may pass 64 bits for a percent near the limit of int32.
using Wide = __int128;

int64_t Saturate64(Wide value) {
  if (value > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (value < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// Rounds toward minus infinity, so that a negative musical time is not a microsecond ahead.
int64_t FloorDivide(int64_t dividend, int64_t divisor) {
  const int64_t quotient = dividend / divisor;
  return (dividend % divisor != 0 && dividend < 0) ? quotient - 1 : quotient;
}

}  // namespace

MidiPlayer::MidiPlayer(platform::TimerService& timers) : timers_(timers) {
}

MidiPlayer::~MidiPlayer() {
  // Taking the lock also waits out the rest of a callback that has just stopped the player at the
  // end of the data: its timer is already gone, but the callback is still returning.
  std::lock_guard lock(lock_);
  destroying_ = true;
  StopLocked();
}

int32_t MidiPlayer::Position() const {
  std::lock_guard lock(lock_);
  return PositionNow().Tick();
}

int32_t MidiPlayer::Time() const {
  std::lock_guard lock(lock_);
  return PositionNow().Time();
}

int64_t MidiPlayer::MusicNowUs() const {
  const int64_t music = FloorDivide(ScaledMusicAt(timers_.NowUs()), 100);
  return tempo_percent_ < 0 ? music : std::max(music, iterator_.TimeUs());
}

MidiPosition MidiPlayer::PositionNow() const {
  // A copy of the position alone, which sends nothing when it moves.
  MidiPosition now = iterator_;
  if (state_ == PlayerState::kPlaying || state_ == PlayerState::kFastForward) {
    const int64_t music = MusicNowUs();
    if (music != iterator_.TimeUs()) now.SetTimeUs(music);
  }
  return now;
}

void MidiPlayer::CatchUp() {
  if (destroying_) return;
  if (state_ == PlayerState::kPlaying || state_ == PlayerState::kFastForward)
    iterator_.AdvanceToUs(MusicNowUs());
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

int64_t MidiPlayer::ScaledMusicAt(uint64_t now_us) const {
  if (state_ != PlayerState::kPlaying && state_ != PlayerState::kFastForward)
    return anchor_music_scaled_;
  // A reading before the anchor (a callback that read the clock before a setter anchored) counts
  // as the anchor itself.
  const uint64_t passed = now_us > anchor_now_us_ ? now_us - anchor_now_us_ : 0;
  return Saturate64(Wide{anchor_music_scaled_} +
                    Wide{passed} * tempo_percent_.load() * speed_factor_);
}

void MidiPlayer::Reanchor() {
  const uint64_t now = timers_.NowUs();
  anchor_music_scaled_ = ScaledMusicAt(now);
  anchor_now_us_ = now;
}

void MidiPlayer::AnchorAtPosition() {
  anchor_now_us_ = timers_.NowUs();
  anchor_music_scaled_ = iterator_.TimeUs() * 100;
}

void MidiPlayer::WakeTimer() {
  if (timer_id_ != 0) timers_.WakeBy(timer_id_, 0);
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
  if (boost_priority) {
    saved_priority_ = platform::RaiseProcessPriority();
    boosted_ = true;
  }
  AnchorAtPosition();
  // Due at once: the events at the position go out now.
  timer_id_ = timers_.StartTimer(anchor_now_us_, [this](uint64_t now) { return OnTimer(now); });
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
  if (timer_id_ != 0) timers_.StopTimer(std::exchange(timer_id_, 0));
  if (boosted_) {
    platform::RestoreProcessPriority(saved_priority_);
    boosted_ = false;
  }
}

void MidiPlayer::StopLocked() {
  if (state_ != PlayerState::kStopped) {
    ReleaseTimer();
    CatchUp();
    stop_position_ = iterator_.Tick();
    if (outputs_ != nullptr) outputs_->AllNotesOff();
  }
  SwitchTo(PlayerState::kStopped);
}

void MidiPlayer::Resume(PlayerState state) {
  // From a pause the music goes on from where it stood; from the other speed, from where it is.
  Reanchor();
  speed_factor_ = state == PlayerState::kPlaying ? 1 : 4;
  SwitchTo(state);
  WakeTimer();
}

void MidiPlayer::SetPlay(bool value) {
  std::lock_guard lock(lock_);
  const PlayerState state = state_;
  if (value && state == PlayerState::kStopped) {
    Start(1);
  } else if (value && (state == PlayerState::kPaused || state == PlayerState::kFastForward)) {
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
    Resume(PlayerState::kFastForward);
  } else if (!value && state == PlayerState::kFastForward) {
    StopLocked();
  }
}

void MidiPlayer::SetPaused(bool value) {
  std::lock_guard lock(lock_);
  const PlayerState state = state_;
  if (value && (state == PlayerState::kPlaying || state == PlayerState::kFastForward)) {
    // The musical time stops here, and goes on from here at the resume.
    Reanchor();
    CatchUp();
    SwitchTo(PlayerState::kPaused);
    WakeTimer();
  } else if (!value && state == PlayerState::kPaused) {
    Resume(speed_factor_ == 1 ? PlayerState::kPlaying : PlayerState::kFastForward);
  }
}

void MidiPlayer::SetTempoPercent(int32_t percent) {
  std::lock_guard lock(lock_);
  if (percent == tempo_percent_) return;
  Reanchor();
  tempo_percent_ = percent;
  WakeTimer();
}

void MidiPlayer::SetPosition(int32_t tick) {
  // The lock keeps every callback out for the whole move; the state stays as it is.
  std::lock_guard lock(lock_);
  CatchUp();
  if (outputs_ != nullptr) {
    outputs_->AllNotesOff();
    if (tick < iterator_.Tick()) outputs_->ResetControllers();
  }
  iterator_.MoveToTick(tick);
  AnchorAtPosition();
  WakeTimer();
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

uint64_t MidiPlayer::OnTimer(uint64_t now_us) {
  std::unique_lock lock(lock_, std::try_to_lock);
  if (!lock.owns_lock()) return now_us + kBusyRetryUs;
  uint64_t next = platform::TimerService::kNever;
  bool failed = true;
  platform::GuardThreadBoundary(kWhere, [&] {
    next = SendDue(now_us);
    failed = false;
  });
  // A callback that failed half way has sent part of its events, and the next would most likely
  // fail again: end playback, reported once.
  if (failed) platform::GuardThreadBoundary(kWhere, [&] { StopLocked(); });
  return state_ == PlayerState::kStopped ? platform::TimerService::kNever : next;
  // Nothing may touch the player after the lock is released: the end of the data has stopped the
  // timer, and the user-interface thread may be waiting to destroy the player.
}

uint64_t MidiPlayer::SendDue(uint64_t now_us) {
  if (state_ != PlayerState::kPlaying && state_ != PlayerState::kFastForward)
    return platform::TimerService::kNever;  // a resume wakes the timer
  const int64_t rate = int64_t{tempo_percent_.load()} * speed_factor_;
  if (rate < 0) {
    iterator_.AdvanceToUs(FloorDivide(ScaledMusicAt(now_us), 100));
    if (iterator_.AtEnd()) StopLocked();
    return now_us + kBackwardStepUs;
  }
  // Never back: the events up to where the last call went are out already.
  const int64_t target =
      std::max(FloorDivide(ScaledMusicAt(now_us + kTogetherUs), 100), iterator_.TimeUs());
  iterator_.AdvanceToUs(target);
  if (iterator_.AtEnd()) {
    StopLocked();
    return platform::TimerService::kNever;
  }
  const std::optional<int32_t> tick = iterator_.NextEventTick();
  if (!tick || rate == 0) return platform::TimerService::kNever;  // a change of tempo wakes it
  // The first real microsecond at which the music reaches the event's time.
  const Wide missing = Wide{iterator_.TimeUsOfTick(*tick)} * 100 - anchor_music_scaled_;
  if (missing <= 0) return now_us + kTogetherUs;  // only where the time range ends
  const Wide after = (missing + rate - 1) / rate;
  const Wide deadline = Wide{anchor_now_us_} + after;
  return deadline >= Wide{platform::TimerService::kNever} ? platform::TimerService::kNever - 1
                                                          : static_cast<uint64_t>(deadline);
}

}  // namespace tremolynx
