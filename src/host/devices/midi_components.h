#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "host/devices/device_choice.h"
#include "host/settings/settings.h"

namespace tremolynx {

class MidiFile;
class MidiInput;
class MidiPlayer;
class TimedNoteScheduler;
class TrackOutputs;
namespace platform {
class TimerService;
}

// The program's MIDI parts (the output port, the input, the MIDI file with its track outputs and
// player, the timed notes) and the output device the user chose, kept in the settings file.
//
// Threads: user-interface thread; the parts themselves say which of their calls run elsewhere.
class MidiComponents : public DeviceChoice {
 public:
  // Loads the settings from `settings_path` (empty: neither read nor written) and sets the output
  // device they name; a failure is logged. The devices open in OpenDevices.
  MidiComponents(QString settings_path, platform::TimerService& timers);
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

  // The settings as they were read at start-up.
  const Settings& LoadedSettings() const { return settings_; }
  // Where SaveSettings takes the granted sites from, and those of them granted system exclusive
  // messages; none: the loaded ones are kept.
  void SetAllowedOriginsSource(std::function<QStringList()> allowed,
                               std::function<QStringList()> sysex);
  // Who takes a site off that list when the user removes it (RemoveAllowedSite); none: nothing
  // is removed.
  void SetAllowedOriginRemoval(std::function<void(const QString& origin)> removal);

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
  QStringList AllowedSites() const override;
  void RemoveAllowedSite(const QString& origin) override;

  void SaveSettings();

 private:
  QString settings_path_;
  Settings settings_;
  std::function<QStringList()> allowed_origins_;
  std::function<QStringList()> sysex_origins_;
  std::function<void(const QString& origin)> remove_allowed_origin_;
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
