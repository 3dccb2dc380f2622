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

// Plays the file routed by a TrackOutputs in real time. Musical time runs from an anchor (a
// reading of the clock and the musical time then) at TempoPercent times the fast-forward factor,
// so nothing is lost to rounding however long it plays: the player works out from the tempo map
// when the next event is due, sleeps on its timer until then, and moves the iterator there, which
// sends it. Events due within kTogetherUs after the one woken for go out with it. Each change of
// the tempo percent, the factor, the state or the position anchors the time afresh where the
// music is and wakes the timer to work out its deadline again; a pause keeps the musical time it
// was paused at. A negative TempoPercent moves the position back at every kBackwardStepUs.
//
// Threads: the setters run on the user-interface thread (SetTempoPercent on any); the timer's
// callback runs on the timer's thread. One lock per player keeps them apart: every setter and
// every read of the iterator holds it for its whole course, and a callback that finds it taken
// comes back kBusyRetryUs later (a setter wakes it anyway). The state may be read on any thread
// without it. Events fire with the lock held, so that no callback slips in between a state change
// and its event: a handler may call this player again on its own thread, but must never wait for
// another thread that uses this player. At the end of the data the callback stops the player
// itself, and on_stop then fires on the timer thread. Stop ends the timer before it touches the
// outputs; from the user-interface thread it returns only when no callback is still sending. An
// exception in a callback is reported through the error sink and stops playback.
class MidiPlayer {
 public:
  enum class PlayerState : uint8_t { kStopped, kPaused, kPlaying, kFastForward };

  // Events due this close after the one the player woke for go out with it, a little early:
  // closer than a listener can tell apart (chords, a drum hit on several tracks, a humanized
  // spread of a tick or two), and about what a sleep and wake-up of the timer thread cost on a
  // quiet machine (0.05 to 0.1 ms), so sleeping for them would bring them hardly closer.
  static constexpr uint64_t kTogetherUs = 200;
  // How often a negative tempo moves the position back.
  static constexpr uint64_t kBackwardStepUs = 4000;
  // When a callback finds a setter or a reader at work.
  static constexpr uint64_t kBusyRetryUs = 100;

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

  // Where the music is now, in ticks (between two events too, while the player sleeps); writing
  // seeks, chasing controllers and programs without notes.
  int32_t Position() const;
  void SetPosition(int32_t tick);
  // Milliseconds of musical time at the file's tempo, now.
  int32_t Time() const;

  // Playback speed in percent of the file's tempo; 100 by default.
  int32_t TempoPercent() const { return tempo_percent_; }
  // Takes effect at once, also while the player waits for its next event. Any thread.
  void SetTempoPercent(int32_t percent);

  TrackOutputs* Outputs() const;
  void SetOutputs(TrackOutputs* value);

  // Read when playback starts; user-interface thread.
  bool boost_priority = false;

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
  // Musical time at `now_us` in microseconds x 100 (real microseconds x percent x factor).
  int64_t ScaledMusicAt(uint64_t now_us) const;
  // Anchors musical time at the clock's reading, before the rate changes.
  void Reanchor();
  // Anchors musical time at the iterator's position, now: a start or a seek.
  void AnchorAtPosition();
  // Musical time now in microseconds, where the iterator is to be: never behind it while the music
  // goes forward.
  int64_t MusicNowUs() const;
  // The position the music has reached now, without moving the iterator.
  MidiPosition PositionNow() const;
  // Moves the iterator to where the music is now, before a stop, a pause or a seek.
  void CatchUp();
  void WakeTimer();
  uint64_t OnTimer(uint64_t now_us);
  // Sends what is due at `now_us`; returns the next deadline.
  uint64_t SendDue(uint64_t now_us);

  // Recursive, so that a handler fired under it may read or write the player on the same thread.
  mutable std::recursive_mutex lock_;
  platform::TimerService& timers_;
  // Written only with lock_ held; read anywhere.
  std::atomic<PlayerState> state_{PlayerState::kStopped};
  // Everything below is guarded by lock_.
  std::atomic<int32_t> tempo_percent_{100};
  int32_t speed_factor_ = 1;
  MidiIterator iterator_;
  // The anchor: a reading of the clock, and the musical time then in microseconds x 100. While
  // paused or stopped the musical time stays at the anchor's.
  uint64_t anchor_now_us_ = 0;
  int64_t anchor_music_scaled_ = 0;
  int32_t stop_position_ = 0;
  int saved_priority_ = 0;
  bool boosted_ = false;
  uint32_t timer_id_ = 0;
  TrackOutputs* outputs_ = nullptr;
  bool destroying_ = false;
};

}  // namespace tremolynx
