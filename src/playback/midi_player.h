#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/timer_service.h"
#include "playback/midi_iterator.h"

namespace tremolynx {

class TMidiPlayer;
class TTrackOutputs;

using TNotifyEvent = std::function<void(TMidiPlayer* sender)>;

// Plays the file routed by a TTrackOutputs in real time: a periodic timer measures the time
// passed, scales it by TempoPercent and the fast-forward factor, and advances the iterator, which
// sends every event passed. Time is measured, never counted in periods, and the fraction of a
// millisecond that the scaling leaves over is carried into the next period, so neither a late or
// skipped period nor a tempo other than 100 % loses time. A pause or a new start measures afresh.
//
// Threads: properties are written on the user-interface thread; the timer callback runs on the
// timer's thread. One lock per player keeps them apart: every property write and every read of
// the iterator holds it for its whole course, and a period that finds it taken is skipped (the
// next one measures from the last advance). The state may be read on any thread without it.
// Events fire with the lock held, so that no period slips in between a state change and its
// event: a handler may call this player again on its own thread, but must never wait for another
// thread that uses this player. At the end of the data the callback stops the player itself, and
// OnStop then fires on the timer thread. Stop kills the timer before it touches the outputs; from
// the user-interface thread it returns only when no callback is still sending. An exception in a
// period is reported through the error sink and stops playback.
class TMidiPlayer {
 public:
  enum class TState : uint8_t { Stopped, Paused, Playing, FastForward };

  explicit TMidiPlayer(platform::TimerService& timers = platform::SystemTimers());
  // Stops without firing events. Never from a handler of this player.
  ~TMidiPlayer();
  TMidiPlayer(const TMidiPlayer&) = delete;
  TMidiPlayer& operator=(const TMidiPlayer&) = delete;

  bool Play() const { return FState == TState::Playing; }
  void SetPlay(bool value);
  bool FastForward() const { return FState == TState::FastForward; }
  void SetFastForward(bool value);
  bool Paused() const { return FState == TState::Paused; }
  void SetPaused(bool value);
  TState State() const { return FState; }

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

  TTrackOutputs* TrackOutputs() const;
  void SetTrackOutputs(TTrackOutputs* value);

  // Read when playback starts; user-interface thread.
  bool BoostPriority = false;
  // Read in every period; may be written on any thread at any time.
  std::atomic<int32_t> TempoPercent{100};

  TNotifyEvent OnStop;
  TNotifyEvent OnPlay;
  TNotifyEvent OnFastForward;
  TNotifyEvent OnPause;

  // Unguarded: only while the player is stopped.
  TMidiIterator& Iterator() { return FIterator; }

 private:
  void Start(int32_t speedFactor);
  void StopLocked();
  // Kills the timer and gives back what Start took for it; does nothing when none runs.
  void ReleaseTimer();
  void SwitchTo(TState state);
  void SetStateSilently(TState state) { FState = state; }
  void Resume(TState state);
  static void TimerCallback(uint32_t timerId, uintptr_t user);
  void OnTimer();
  void Period();

  // Recursive, so that a handler fired under it may read or write the player on the same thread.
  mutable std::recursive_mutex FLock;
  platform::TimerService& FTimers;
  // Written only with FLock held; read anywhere.
  std::atomic<TState> FState{TState::Stopped};
  // Everything below is guarded by FLock.
  int32_t FSpeedFactor = 1;
  TMidiIterator FIterator;
  uint32_t FLastTime = 0;
  // Elapsed milliseconds times percent not yet advanced: always between -99 and 99.
  int64_t FScaledRemainder = 0;
  int32_t FStopPosition = 0;
  int FSavedPriority = 0;
  bool FBoosted = false;
  uint32_t FTimerId = 0;
  // The timer period begun at start, ended with that same value; -1 while none is begun.
  int32_t FBegunPeriod = -1;
  const int32_t FMinTimerPeriod;
  int32_t FTimerPeriod;
  int32_t FTimerResolution = 4;
  TTrackOutputs* FTrackOutputs = nullptr;
  bool FDestroying = false;
};

}  // namespace tremolynx
