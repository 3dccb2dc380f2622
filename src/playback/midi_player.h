#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/timer_service.h"
#include "playback/midi_iterator.h"

namespace tremolynx {

class MidiPlayer;
class TrackOutputs;

using PlayerCallback = std::function<void(MidiPlayer* player)>;

// Plays the file routed by a TrackOutputs in real time: a periodic timer measures the time
// passed, scales it by TempoPercent and the fast-forward factor, and advances the iterator, which
// sends every event passed. Time is measured, never counted in periods, and the fraction of a
// millisecond that the scaling leaves over is carried into the next period, so neither a late or
// skipped period nor a tempo other than 100 % loses time. A pause or a new start measures afresh.
//
// Threads: the setters run on the user-interface thread; the timer callback runs on the timer's
// thread. One lock per player keeps them apart: every setter and every read of the iterator
// holds it for its whole course, and a period that finds it taken is skipped (the next one
// measures from the last advance). The state may be read on any thread without it.
// Events fire with the lock held, so that no period slips in between a state change and its
// event: a handler may call this player again on its own thread, but must never wait for another
// thread that uses this player. At the end of the data the callback stops the player itself, and
// on_stop then fires on the timer thread. Stop ends the timer before it touches the outputs; from
// the user-interface thread it returns only when no callback is still sending. An exception in a
// period is reported through the error sink and stops playback.
class MidiPlayer {
 public:
  enum class PlayerState : uint8_t { kStopped, kPaused, kPlaying, kFastForward };

  explicit MidiPlayer(platform::TimerService& timers = platform::SystemTimers());
  // Stops without firing events. Never from a handler of this player.
  ~MidiPlayer();
  MidiPlayer(const MidiPlayer&) = delete;
  MidiPlayer& operator=(const MidiPlayer&) = delete;

  bool Play() const { return state_ == PlayerState::kPlaying; }
  void SetPlay(bool value);
  bool FastForward() const { return state_ == PlayerState::kFastForward; }
  void SetFastForward(bool value);
  bool Paused() const { return state_ == PlayerState::kPaused; }
  void SetPaused(bool value);
  PlayerState State() const { return state_; }

  // The iterator's tick; writing seeks, chasing controllers and programs without notes.
  int32_t Position() const;
  void SetPosition(int32_t tick);
  // Milliseconds of musical time at the file's tempo.
  int32_t Time() const;

  int32_t TimerPeriod() const;
  // Never below the timer's minimum period; takes effect at the next start.
  void SetTimerPeriod(int32_t ms);
  int32_t TimerResolution() const;
  void SetTimerResolution(int32_t ms);

  TrackOutputs* Outputs() const;
  void SetOutputs(TrackOutputs* value);

  // Read when playback starts; user-interface thread.
  bool boost_priority = false;
  // Read in every period; may be written on any thread at any time.
  std::atomic<int32_t> tempo_percent{100};

  PlayerCallback on_stop;
  PlayerCallback on_play;
  PlayerCallback on_fast_forward;
  PlayerCallback on_pause;

  // Unguarded: only while the player is stopped.
  MidiIterator& Iterator() { return iterator_; }

 private:
  void Start(int32_t speed_factor);
  void StopLocked();
  // Stops the timer and gives back what Start took for it; does nothing when none runs.
  void ReleaseTimer();
  void SwitchTo(PlayerState state);
  void SetStateSilently(PlayerState state) { state_ = state; }
  void Resume(PlayerState state);
  static void TimerCallback(uint32_t timer_id, uintptr_t user);
  void OnTimer();
  void Period();

  // Recursive, so that a handler fired under it may read or write the player on the same thread.
  mutable std::recursive_mutex lock_;
  platform::TimerService& timers_;
  // Written only with lock_ held; read anywhere.
  std::atomic<PlayerState> state_{PlayerState::kStopped};
  // Everything below is guarded by lock_.
  int32_t speed_factor_ = 1;
  MidiIterator iterator_;
  uint32_t last_time_ = 0;
  // Elapsed milliseconds times percent not yet advanced: always between -99 and 99.
  int64_t scaled_remainder_ = 0;
  int32_t stop_position_ = 0;
  int saved_priority_ = 0;
  bool boosted_ = false;
  uint32_t timer_id_ = 0;
  // The timer period begun at start, ended with that same value; -1 while none is begun.
  int32_t begun_period_ = -1;
  const int32_t min_timer_period_;
  int32_t timer_period_;
  int32_t timer_resolution_ = 4;
  TrackOutputs* outputs_ = nullptr;
  bool destroying_ = false;
};

}  // namespace tremolynx
