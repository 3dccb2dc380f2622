/*
 * Classifies each incoming message once and lets that result steer the relay queue, the controller
 * and pitch-bend latches and the recorder, while loopback and the activity signal take the message
 * whatever its kind. Queued messages come back through RelayInput on the user-interface thread;
 * the latches keep just the newest values until the timer has ReportControllers send and clear
 * them. With everything relayed, a controller change can therefore reach the movie twice, as an
 * event and in the next report. The mode and the flags are atomic because the callback uses them
 * without a lock.
 */
#include "host/input/input_relay.h"

#include <QMetaObject>
#include <QTimer>
#include <optional>
#include <utility>

#include "host/base/error_log.h"
#include "host/bridge/movie_bridge.h"
#include "host/bridge/movie_protocol.h"
#include "host/input/recorder.h"
#include "midi/event_data.h"
#include "ports/midi_output_port.h"
#include "sequence/sequence_item.h"

namespace tremolynx {

namespace {

constexpr uint8_t kNoChannel = 16;

// The sequence kind of an input message, which is also its relay code; nothing for a message
// that is neither relayed nor recorded (pressure, system messages).
std::optional<uint8_t> InputKind(const EventData& data) {
  // The high four bits give the message type and the low four the channel: 0x93 is a note-on for
  // channel 3, counted from 0.
  switch (data.status & 0xF0) {
    case midi_status::kNoteOn:
      // MIDI lets a note-on with velocity 0 stand for a release, so 0x90 60 0 is relayed and
      // recorded as a note-off.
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

// The arguments of "startDirectMidiInput" that choose a mode.
constexpr char kRelayNotes[] = "1";
constexpr char kRelayEverything[] = "2";

// What the movie hears of a message in relay mode `mode`, or nothing.
std::optional<RelayedInput> Relayed(const EventData& data, uint8_t kind,
                                    InputRelay::RelayMode mode) {
  const auto channel = static_cast<uint8_t>(data.status & 0x0F);
  const bool note = kind == sequence_kind::kNoteOn || kind == sequence_kind::kNoteOff;
  // Stops the relay alone: in kNotes a pitch bend ends here but is still latched and recorded.
  if (mode == InputRelay::RelayMode::kNothing || (mode == InputRelay::RelayMode::kNotes && !note))
    return std::nullopt;
  // A release, by note-off or by velocity 0, tells neither the note nor the velocity.
  if (kind == sequence_kind::kNoteOff) return RelayedInput{channel, kind, 0, 0};
  return RelayedInput{channel, kind, data.data1, data.data2};
}

}  // namespace

InputRelay::InputRelay(MovieBridge& bridge, MidiOutputPort& output_port, Recorder& recorder,
                       int report_period_ms, QObject* parent)
    : QObject(parent),
      bridge_(bridge),
      output_port_(output_port),
      recorder_(recorder),
      relay_(this, [this](const RelayedInput& message) { RelayInput(message); }),
      report_timer_(new QTimer(this)) {
  // Must precede the first report: the arrays start zeroed, and channel 0 is a real channel, so
  // all 128 controllers would be reported as changed.
  controller_channels_.fill(kNoChannel);
  report_timer_->setInterval(report_period_ms);
  connect(report_timer_, &QTimer::timeout, this,
          [this] { ErrorLog::Guard([this] { ReportControllers(); }); });
  report_timer_->start();
}

InputRelay::~InputRelay() = default;

void InputRelay::StartRelay(const std::string& args) {
  if (args == kRelayNotes) mode_ = RelayMode::kNotes;
  if (args == kRelayEverything) mode_ = RelayMode::kEverything;
}

void InputRelay::StopRelay() {
  mode_ = RelayMode::kNothing;
}

void InputRelay::SetLoopBack(const std::string& args) {
  loop_back_ = args == "1";
}

void InputRelay::OnInputMessage(const EventData& data) {
  // Comes before the classification, so pressure and system messages count as activity too.
  PostInputActivity();
  const std::optional<uint8_t> kind = InputKind(data);
  const auto channel = static_cast<uint8_t>(data.status & 0x0F);
  if (kind) {
    if (const auto relayed = Relayed(data, *kind, mode_.load())) relay_.Push(*relayed);
  }
  // Ahead of the return for unclassified messages, so loopback plays those as well.
  if (loop_back_) output_port_.OutEvent(data);
  if (!kind) return;
  // The bound protects the 128-entry arrays; a controller number above it skips the latch but
  // still goes to the recorder.
  if (*kind == sequence_kind::kController && data.data1 < 128) {
    std::lock_guard lock(latch_lock_);
    // Indexed by controller number alone: controller 7 set to 90 on channel 0, then to 40 on
    // channel 1 within one period, is reported once, as 40 on channel 1.
    controller_values_[data.data1] = data.data2;
    controller_channels_[data.data1] = channel;
  } else if (*kind == sequence_kind::kPitchBend) {
    std::lock_guard lock(latch_lock_);
    pitch_bend_value_ = data.data2;
    pitch_bend_channel_ = channel;
  }
  // Both latch locks have gone out of scope here, so the recorder's lock is never taken while
  // latch_lock_ is held.
  recorder_.Add(*kind, channel, data.data1, data.data2);
}

void InputRelay::PostInputActivity() {
  // The first message of a burst gets false back and posts; later ones get true and return until
  // the posted call clears the flag.
  if (input_activity_posted_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared first: a message arriving while the hook runs posts the next hand-off.
        input_activity_posted_ = false;
        ErrorLog::Guard([this] { emit InputActivity(); });
      },
      Qt::QueuedConnection);
}

void InputRelay::RelayInput(const RelayedInput& message) {
  bridge_.SetVariable(QLatin1String(protocol::kMidiInputEventChannel),
                      QString::number(message.channel));
  bridge_.SetVariable(QLatin1String(protocol::kMidiInputEventType), QString::number(message.type));
  bridge_.SetVariable(QLatin1String(protocol::kMidiInputEventData1),
                      QString::number(message.data1));
  bridge_.SetVariable(QLatin1String(protocol::kMidiInputEventData2),
                      QString::number(message.data2));
  // Set last, once the four variables before it describe this message.
  bridge_.SetVariable(QLatin1String(protocol::kMidiInputEventSent), QStringLiteral("1"));
}

void InputRelay::ReportControllers() {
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
    // Resetting the channels is enough: a stale value is never sent while its channel is 16.
    controller_channels_.fill(kNoChannel);
    pitch_bend_value = pitch_bend_value_;
    pitch_bend_channel = std::exchange(pitch_bend_channel_, kNoChannel);
  }
  for (size_t n = 0; n < channels.size(); ++n) {
    // The channel marks a pending change because 0 is a valid controller value.
    if (channels[n] >= kNoChannel) continue;
    bridge_.SetVariable(QLatin1String(protocol::kControllerChangedValue),
                        QString::number(values[n]));
    bridge_.SetVariable(QLatin1String(protocol::kControllerChangedChannel),
                        QString::number(channels[n]));
    bridge_.SetVariable(QLatin1String(protocol::kControllerChanged), QString::number(n));
  }
  if (pitch_bend_channel < kNoChannel) {
    bridge_.SetVariable(QLatin1String(protocol::kPitchBendChannel),
                        QString::number(pitch_bend_channel));
    bridge_.SetVariable(QLatin1String(protocol::kPitchBendChanged),
                        QString::number(pitch_bend_value));
  }
}

}  // namespace tremolynx
