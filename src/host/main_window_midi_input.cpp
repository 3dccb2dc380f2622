// The main window's MIDI input: relay to the movie, loopback, the controller and pitch-bend
// reports, and recording into the current sequence.
#include <QMetaObject>
#include <optional>

#include "host/error_log.h"
#include "host/main_window.h"
#include "host/movie_bridge.h"
#include "midi/event_data.h"
#include "ports/midi_output_port.h"
#include "sequence/midi_sequence.h"
#include "sequence/sequence_item.h"

namespace tremolynx {

namespace {

constexpr uint8_t kNoChannel = 16;

// The sequence kind of an input message, which is also its relay code; nothing for a message
// that is neither relayed nor recorded (pressure, system messages).
std::optional<uint8_t> InputKind(const EventData& data) {
  switch (data.status & 0xF0) {
    case midi_status::kNoteOn:
      return data.data2 > 0 ? sequence_kind::kNoteOn : sequence_kind::kNoteOff;
    case midi_status::kNoteOff:
      return sequence_kind::kNoteOff;
    case midi_status::kController:
      return sequence_kind::kController;
    case midi_status::kProgramChange:
      return sequence_kind::kProgramChange;
    case midi_status::kPitchBend:
      return sequence_kind::kPitchBend;
    default:
      return std::nullopt;
  }
}

// What the movie hears of a message in relay mode `mode`, or nothing.
std::optional<RelayedInput> Relayed(const EventData& data, uint8_t kind, uint8_t mode) {
  const auto channel = static_cast<uint8_t>(data.status & 0x0F);
  const bool note = kind == sequence_kind::kNoteOn || kind == sequence_kind::kNoteOff;
  if (mode == 0 || (mode == 1 && !note)) return std::nullopt;
  // A release, by note-off or by velocity 0, tells neither the note nor the velocity.
  if (kind == sequence_kind::kNoteOff) return RelayedInput{channel, kind, 0, 0};
  return RelayedInput{channel, kind, data.data1, data.data2};
}

}  // namespace

void MainWindow::StartDirectMidiInputCommand(const std::string& args) {
  if (args == "1") direct_input_mode_ = 1;
  if (args == "2") direct_input_mode_ = 2;
}

void MainWindow::StopDirectMidiInputCommand(const std::string&) {
  direct_input_mode_ = 0;
}

void MainWindow::DirectMidiInputLoopBackCommand(const std::string& args) {
  loop_back_ = args == "1";
}

void MainWindow::OnInputMessage(const EventData& data) {
  PostInputActivity();
  const std::optional<uint8_t> kind = InputKind(data);
  const auto channel = static_cast<uint8_t>(data.status & 0x0F);
  if (kind) {
    if (const auto relayed = Relayed(data, *kind, direct_input_mode_.load())) relay_.Push(*relayed);
  }
  if (loop_back_) output_port->OutEvent(data);
  if (!kind) return;
  if (*kind == sequence_kind::kController && data.data1 < 128) {
    std::lock_guard lock(latch_lock_);
    controller_values_[data.data1] = data.data2;
    controller_channels_[data.data1] = channel;
  } else if (*kind == sequence_kind::kPitchBend) {
    std::lock_guard lock(latch_lock_);
    pitch_bend_value_ = data.data2;
    pitch_bend_channel_ = channel;
  }
  std::lock_guard lock(host_lock_);
  if (!recording_ || !sequence_) return;
  // The tick is read under the lock: read before it, a "recordSequence" in between would make
  // the difference wrap to a time near 2^32.
  sequence_->AddItem(*kind, ticks_() - record_start_tick_, channel, data.data1, data.data2);
}

void MainWindow::PostInputActivity() {
  if (input_activity_posted_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared first: a message arriving while the hook runs posts the next hand-off.
        input_activity_posted_ = false;
        if (on_input_activity) ErrorLog::Guard(on_input_activity);
      },
      Qt::QueuedConnection);
}

void MainWindow::RelayInput(const RelayedInput& message) {
  movie_bridge->SetVariable(QStringLiteral("midiInputEventChannel"),
                            QString::number(message.channel));
  movie_bridge->SetVariable(QStringLiteral("midiInputEventType"), QString::number(message.type));
  movie_bridge->SetVariable(QStringLiteral("midiInputEventData1"), QString::number(message.data1));
  movie_bridge->SetVariable(QStringLiteral("midiInputEventData2"), QString::number(message.data2));
  movie_bridge->SetVariable(QStringLiteral("midiInputEventSent"), QStringLiteral("1"));
}

void MainWindow::ReportControllers() {
  // Taken and cleared at once under the lock: a value the callback writes after this is pending
  // for the next tick, one written before is in this report.
  std::array<uint8_t, 128> values{};
  std::array<uint8_t, 128> channels{};
  uint8_t pitch_bend_value = 0;
  uint8_t pitch_bend_channel = kNoChannel;
  {
    std::lock_guard lock(latch_lock_);
    values = controller_values_;
    channels = controller_channels_;
    controller_channels_.fill(kNoChannel);
    pitch_bend_value = pitch_bend_value_;
    pitch_bend_channel = std::exchange(pitch_bend_channel_, kNoChannel);
  }
  for (size_t n = 0; n < channels.size(); ++n) {
    if (channels[n] >= kNoChannel) continue;
    movie_bridge->SetVariable(QStringLiteral("controllerChangedValue"), QString::number(values[n]));
    movie_bridge->SetVariable(QStringLiteral("controllerChangedChannel"),
                              QString::number(channels[n]));
    movie_bridge->SetVariable(QStringLiteral("controllerChanged"), QString::number(n));
  }
  if (pitch_bend_channel < kNoChannel) {
    movie_bridge->SetVariable(QStringLiteral("pitchBendChannel"),
                              QString::number(pitch_bend_channel));
    movie_bridge->SetVariable(QStringLiteral("pitchBendChanged"),
                              QString::number(pitch_bend_value));
  }
}

}  // namespace tremolynx
