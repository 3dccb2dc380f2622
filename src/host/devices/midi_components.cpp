#include "host/devices/midi_components.h"

#include <string>

#include "host/base/error_log.h"
#include "host/settings/settings.h"
#include "midi/midi_file.h"
#include "platform/timer_service.h"
#include "playback/midi_player.h"
#include "playback/track_outputs.h"
#include "ports/midi_input.h"
#include "ports/midi_output_port.h"
#include "sequence/timed_note_scheduler.h"

namespace tremolynx {

MidiComponents::MidiComponents(const Settings& settings, platform::TimerService& timers,
                               std::function<void()> save_settings)
    : save_settings_(std::move(save_settings)),
      output_port_(std::make_unique<MidiOutputPort>()),
      input_(std::make_unique<MidiInput>()),
      midi_file_(std::make_unique<MidiFile>()),
      track_outputs_(std::make_unique<TrackOutputs>()),
      player_(std::make_unique<MidiPlayer>(timers)),
      notes_(std::make_unique<TimedNoteScheduler>(*output_port_)) {
  track_outputs_->SetFile(midi_file_.get());
  player_->boost_priority = false;
  player_->SetOutputs(track_outputs_.get());

  ErrorLog::Guard([&] { output_port_->SetPortId(settings.midi_output_port_id); });
  track_outputs_->default_output_port = settings.default_output_port;
}

MidiComponents::~MidiComponents() {
  notes_->Shutdown();
}

MidiOutputPort& MidiComponents::OutputPort() {
  return *output_port_;
}

MidiInput& MidiComponents::Input() {
  return *input_;
}

MidiFile& MidiComponents::File() {
  return *midi_file_;
}

TrackOutputs& MidiComponents::Tracks() {
  return *track_outputs_;
}

MidiPlayer& MidiComponents::Player() {
  return *player_;
}

TimedNoteScheduler& MidiComponents::Notes() {
  return *notes_;
}

void MidiComponents::OpenDevices() {
  // The failure to open the current device, or nothing when it opened.
  const auto open = [this]() -> std::optional<std::string> {
    try {
      output_port_->SetActive(true);
      return std::nullopt;
    } catch (const MidiOutputPortError& error) {
      return "MIDI output device " + std::to_string(output_port_->PortId()) + ": " + error.what();
    }
  };
  const auto open_inputs = [this] {
    for (int port = 0; port < MidiInput::kPortCount; ++port) input_->SetPortEnabled(port, true);
  };
  const int32_t saved = output_port_->PortId();
  const std::optional<std::string> failure = open();
  if (!failure) return open_inputs();
  if (saved == 0) {
    ErrorLog::Append(*failure);
    return open_inputs();
  }
  ErrorLog::Append(*failure + "; device 0 plays instead until it is back");
  unavailable_output_port_id_ = saved;
  output_port_->SetPortId(0);
  if (const std::optional<std::string> fallback_failure = open())
    ErrorLog::Append(*fallback_failure);
  open_inputs();
}

void MidiComponents::CloseOutputDevice() {
  output_port_->SetActive(false);
}

void MidiComponents::CloseInput() {
  input_.reset();
}

int32_t MidiComponents::OutputDeviceId() const {
  return output_port_->PortId();
}

void MidiComponents::ChooseOutputDevice(int32_t port_id) {
  // The user's choice replaces a saved device that was missing at start-up, whether or not the
  // new one opens: otherwise the missing one would be saved again over it.
  unavailable_output_port_id_.reset();
  output_port_->SetPortId(port_id);
  track_outputs_->default_output_port = port_id;
  // Kept at once, so that a crash later does not lose the choice; a settings file that cannot
  // be written is logged and the choice still holds for this run.
  if (save_settings_) ErrorLog::Guard(save_settings_);
}

bool MidiComponents::InputPortOpen(int port) const {
  return input_ != nullptr && input_->IsPortOpen(port);
}

void MidiComponents::SetInputPortEnabled(int port, bool enabled) {
  if (input_ != nullptr) input_->SetPortEnabled(port, enabled);
}

void MidiComponents::FillSettings(Settings& settings) const {
  const int32_t port_id = output_port_->PortId();
  settings.midi_output_port_id =
      unavailable_output_port_id_ && port_id == 0 ? *unavailable_output_port_id_ : port_id;
  settings.default_output_port = track_outputs_->default_output_port;
}

}  // namespace tremolynx
