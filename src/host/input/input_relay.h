#pragma once

#include <QObject>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/input/input_relay_queue.h"

class QTimer;

namespace tremolynx {

class MidiOutputPort;
class MovieBridge;
class Recorder;
struct EventData;

// The MIDI input as the movie hears it: each message relayed in the chosen mode, played back on
// the output (loopback), the latest controller and pitch-bend values reported every period, and
// handed to the recorder.
//
// Threads: OnInputMessage runs on the MIDI input callback thread: it reaches the movie only through
// the relay queue and shares the latches under their lock. Everything else runs on the
// user-interface thread.
class InputRelay : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultReportPeriodMs = 30;

  // What of the input the movie hears.
  enum class RelayMode : uint8_t {
    kNothing,
    kNotes,
    // Notes, controllers, program changes and pitch bends.
    kEverything,
  };

  // The report runs every `report_period_ms` from now on. Everything given must outlive this.
  InputRelay(MovieBridge& bridge, MidiOutputPort& output_port, Recorder& recorder,
             int report_period_ms, QObject* parent = nullptr);
  ~InputRelay() override;

  // "startDirectMidiInput": "1" relays notes, "2" also controllers, program changes and pitch
  // bends; any other text changes nothing.
  void StartRelay(const std::string& args);
  // "stopDirectMidiInput".
  void StopRelay();
  // "directMidiInputLoopBack": "1" plays the input on the output, anything else stops that.
  void SetLoopBack(const std::string& args);

  // The input's message, on the input callback thread.
  void OnInputMessage(const EventData& data);

 signals:
  // Input arrived, on the user-interface thread: once for a burst that arrived while it waited.
  void InputActivity();

 private:
  // Sets the relay variables of one input message; on this thread, from relay_.
  void RelayInput(const RelayedInput& message);
  // Reports and clears the latches.
  void ReportControllers();
  // On the input callback thread: has InputActivity emitted on this thread, without waiting.
  void PostInputActivity();

  MovieBridge& bridge_;
  MidiOutputPort& output_port_;
  Recorder& recorder_;
  InputRelayQueue relay_;
  QTimer* report_timer_;
  std::atomic<RelayMode> mode_{RelayMode::kNothing};
  std::atomic<bool> loop_back_{false};
  // The latches: written by the input callback, reported and cleared by ReportControllers, both
  // under latch_lock_. A channel of 16 means nothing is pending.
  std::mutex latch_lock_;
  std::array<uint8_t, 128> controller_values_{};
  std::array<uint8_t, 128> controller_channels_{};
  uint8_t pitch_bend_value_ = 0;
  uint8_t pitch_bend_channel_ = 16;
  // A hand-off of input activity is queued and has not run yet: a burst of input posts one, not
  // one per message.
  std::atomic<bool> input_activity_posted_{false};
};

}  // namespace tremolynx
