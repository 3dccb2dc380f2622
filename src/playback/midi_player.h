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
// sends every event passed. Time is measured, never counted in periods, so a late period loses
// nothing.
//
// Threads: properties are written on the user-interface thread; the timer callback runs on the
// timer's thread. They are kept apart by the Paused state during a seek and by a process-wide
// busy flag: a callback that finds it set skips its period, and every user-interface access to
// the iterator takes it first, waiting out a callback in progress. Stop kills the timer before
// it touches the outputs and, called on the user-interface thread, returns only when no callback
// is still sending; at the end of the data the callback stops the player itself, and OnStop then
// fires on the timer thread.
class TMidiPlayer {
 public:
  enum class TState : uint8_t { Stopped, Paused, Playing, FastForward };

  explicit TMidiPlayer(platform::TimerService& timers = platform::SystemTimers());
  // Stops without firing events.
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

  int32_t TimerPeriod() const { return FTimerPeriod; }
  // Never below the timer's minimum period; takes effect at the next start.
  void SetTimerPeriod(int32_t ms);
  int32_t TimerResolution() const { return FTimerResolution; }
  void SetTimerResolution(int32_t ms) { FTimerResolution = ms; }

  TTrackOutputs* TrackOutputs() const { return FTrackOutputs; }
  void SetTrackOutputs(TTrackOutputs* value);

  bool BoostPriority = false;
  std::atomic<int32_t> TempoPercent{100};

  TNotifyEvent OnStop;
  TNotifyEvent OnPlay;
  TNotifyEvent OnFastForward;
  TNotifyEvent OnPause;

  TMidiIterator& Iterator() { return FIterator; }

 private:
  void Start(int32_t speedFactor);
  void Stop();
  void StopLocked();
  void SwitchTo(TState state);
  void SetStateSilently(TState state) { FState = state; }
  void Resume(TState state);
  static void TimerCallback(uint32_t timerId, uintptr_t user);
  void OnTimer();

  platform::TimerService& FTimers;
  std::atomic<int32_t> FSpeedFactor{1};
  TMidiIterator FIterator;
  std::atomic<TState> FState{TState::Stopped};
  std::atomic<uint32_t> FLastTime{0};
  int32_t FStopPosition = 0;
  int FSavedPriority = 0;
  bool FBoosted = false;
  std::atomic<uint32_t> FTimerId{0};
  int32_t FMinTimerPeriod;
  int32_t FTimerPeriod;
  int32_t FTimerResolution = 4;
  TTrackOutputs* FTrackOutputs = nullptr;
  bool FDestroying = false;
  // Held by whoever starts or stops the timer; the callback only ever tries it.
  std::mutex FStopLock;
};

}  // namespace tremolynx
