#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "host/devices/device_choice.h"

namespace tremolynx {

class MidiFile;
class MidiInput;
class MidiPlayer;
struct Settings;
class TimedNoteScheduler;
class TrackOutputs;
namespace platform {
class TimerService;
}

// The program's MIDI parts (the output port, the input, the MIDI file with its track outputs and
// player, the timed notes) and the output device the user chose, which the settings file keeps.
//
// Threads: user-interface thread; the parts themselves say which of their calls run elsewhere.
class MidiComponents : public DeviceChoice {
 public:
  // Takes the output device that `settings` name; `save_settings` keeps the user's choice at once.
  // The devices open in OpenDevices.
  MidiComponents(const Settings& settings, platform::TimerService& timers,
                 std::function<void()> save_settings);
  // Shuts the timed notes down; CloseInput and the players' end must come first (see Program).
  ~MidiComponents() override;
  MidiComponents(const MidiComponents&) = delete;
  MidiComponents& operator=(const MidiComponents&) = delete;

  MidiOutputPort& OutputPort() override;
  MidiInput& Input();
  MidiFile& File();
  TrackOutputs& Tracks();
  MidiPlayer& Player();
  // Timed notes of "note" and of the sequence players, on the output port.
  TimedNoteScheduler& Notes();

  // Its part of the settings file: the output device, and file playback's default device.
  void FillSettings(Settings& settings) const;

  // Opens the output device and every input port. When the saved output device cannot be opened
  // (unplugged since the last run), device 0 plays instead for this run. Failures are logged,
  // never raised: start-up goes on.
  void OpenDevices();
  void CloseOutputDevice();
  // Closes the input, waiting for a callback still running: nothing it calls may go first.
  void CloseInput();

  int32_t OutputDeviceId() const override;
  void ChooseOutputDevice(int32_t port_id) override;
  bool InputPortOpen(int port) const override;
  void SetInputPortEnabled(int port, bool enabled) override;

 private:
  std::function<void()> save_settings_;
  // The saved output device that could not be opened at start-up, while device 0 stands in for it:
  // the settings keep naming it, so it is used again once it is back.
  std::optional<int32_t> unavailable_output_port_id_;
  std::unique_ptr<MidiOutputPort> output_port_;
  std::unique_ptr<MidiInput> input_;
  // Declared in this order so that the player goes first, then the routing, then the data.
  std::unique_ptr<MidiFile> midi_file_;
  std::unique_ptr<TrackOutputs> track_outputs_;
  std::unique_ptr<MidiPlayer> player_;
  std::unique_ptr<TimedNoteScheduler> notes_;
};

}  // namespace tremolynx
