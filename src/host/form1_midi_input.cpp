// The main window's MIDI input: relay to the movie, loopback, the controller and pitch-bend
// reports, and recording into the current sequence.
#include <QMetaObject>
#include <optional>

#include "host/error_log.h"
#include "host/form1.h"
#include "host/shockwave_flash.h"
#include "midi/event_data.h"
#include "ports/midi_output_port.h"
#include "sequence/midi_sequence.h"
#include "sequence/sequence_item.h"

namespace tremolynx {

namespace {

constexpr uint8_t kNoChannel = 16;

// The sequence kind of an input message, which is also its relay code; nothing for a message
// that is neither relayed nor recorded (pressure, system messages).
std::optional<uint8_t> InputKind(const TEventData& data) {
  switch (data.Status & 0xF0) {
    case midi_status::kNoteOn:
      return data.Data2 > 0 ? sequence_kind::kNoteOn : sequence_kind::kNoteOff;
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
std::optional<TRelayedInput> Relayed(const TEventData& data, uint8_t kind, uint8_t mode) {
  const auto channel = static_cast<uint8_t>(data.Status & 0x0F);
  const bool note = kind == sequence_kind::kNoteOn || kind == sequence_kind::kNoteOff;
  if (mode == 0 || (mode == 1 && !note)) return std::nullopt;
  // A release, by note-off or by velocity 0, tells neither the note nor the velocity.
  if (kind == sequence_kind::kNoteOff) return TRelayedInput{channel, kind, 0, 0};
  return TRelayedInput{channel, kind, data.Data1, data.Data2};
}

}  // namespace

void TForm1::StartDirectMidiInputCommand(const std::string& args) {
  if (args == "1") FDirectInputMode = 1;
  if (args == "2") FDirectInputMode = 2;
}

void TForm1::StopDirectMidiInputCommand(const std::string&) {
  FDirectInputMode = 0;
}

void TForm1::DirectMidiInputLoopBackCommand(const std::string& args) {
  FLoopBack = args == "1";
}

void TForm1::MidiInput1StepData(const TEventData& data) {
  PostInputActivity();
  const std::optional<uint8_t> kind = InputKind(data);
  const auto channel = static_cast<uint8_t>(data.Status & 0x0F);
  if (kind) {
    if (const auto relayed = Relayed(data, *kind, FDirectInputMode.load())) FRelay.Push(*relayed);
  }
  if (FLoopBack) MidiOutputPort1->OutEvent(data);
  if (!kind) return;
  if (*kind == sequence_kind::kController && data.Data1 < 128) {
    std::lock_guard lock(FLatchLock);
    FControllerValues[data.Data1] = data.Data2;
    FControllerChannels[data.Data1] = channel;
  } else if (*kind == sequence_kind::kPitchBend) {
    std::lock_guard lock(FLatchLock);
    FPitchBendValue = data.Data2;
    FPitchBendChannel = channel;
  }
  std::lock_guard lock(FHostLock);
  if (!FRecording || !FSequence) return;
  // The tick is read under the lock: read before it, a "recordSequence" in between would make
  // the difference wrap to a time near 2^32.
  FSequence->AddItem(*kind, FTicks() - FRecordStartTick, channel, data.Data1, data.Data2);
}

void TForm1::PostInputActivity() {
  if (FInputActivityPosted.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared first: a message arriving while the hook runs posts the next hand-off.
        FInputActivityPosted = false;
        if (OnInputActivity) TErrorLog::Guard(OnInputActivity);
      },
      Qt::QueuedConnection);
}

void TForm1::RelayInput(const TRelayedInput& message) {
  ShockwaveFlash1->SetVariable(QStringLiteral("midiInputEventChannel"),
                               QString::number(message.Channel));
  ShockwaveFlash1->SetVariable(QStringLiteral("midiInputEventType"), QString::number(message.Type));
  ShockwaveFlash1->SetVariable(QStringLiteral("midiInputEventData1"),
                               QString::number(message.Data1));
  ShockwaveFlash1->SetVariable(QStringLiteral("midiInputEventData2"),
                               QString::number(message.Data2));
  ShockwaveFlash1->SetVariable(QStringLiteral("midiInputEventSent"), QStringLiteral("1"));
}

void TForm1::Timer3Timer() {
  // Taken and cleared at once under the lock: a value the callback writes after this is pending
  // for the next tick, one written before is in this report.
  std::array<uint8_t, 128> values{};
  std::array<uint8_t, 128> channels{};
  uint8_t pitchBendValue = 0;
  uint8_t pitchBendChannel = kNoChannel;
  {
    std::lock_guard lock(FLatchLock);
    values = FControllerValues;
    channels = FControllerChannels;
    FControllerChannels.fill(kNoChannel);
    pitchBendValue = FPitchBendValue;
    pitchBendChannel = std::exchange(FPitchBendChannel, kNoChannel);
  }
  for (size_t n = 0; n < channels.size(); ++n) {
    if (channels[n] >= kNoChannel) continue;
    ShockwaveFlash1->SetVariable(QStringLiteral("controllerChangedValue"),
                                 QString::number(values[n]));
    ShockwaveFlash1->SetVariable(QStringLiteral("controllerChangedChannel"),
                                 QString::number(channels[n]));
    ShockwaveFlash1->SetVariable(QStringLiteral("controllerChanged"), QString::number(n));
  }
  if (pitchBendChannel < kNoChannel) {
    ShockwaveFlash1->SetVariable(QStringLiteral("pitchBendChannel"),
                                 QString::number(pitchBendChannel));
    ShockwaveFlash1->SetVariable(QStringLiteral("pitchBendChanged"),
                                 QString::number(pitchBendValue));
  }
}

}  // namespace tremolynx
