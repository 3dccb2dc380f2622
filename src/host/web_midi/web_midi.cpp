#include "host/web_midi/web_midi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <string_view>
#include <vector>

#include "host/base/log_text.h"
#include "host/bridge/movie_bridge.h"
#include "host/bridge/movie_protocol.h"
#include "host/web_midi/device_watch.h"
#include "host/web_midi/web_midi_inputs.h"
#include "host/web_midi/web_midi_outputs.h"
#include "host/web_midi/web_midi_scheduler.h"
#include "host/web_midi/web_midi_text.h"
#include "platform/exception.h"
#include "platform/midi_registry.h"
#include "ports/midi_output_port.h"

namespace tremolynx {

namespace {

// How much of a bad id a log line quotes.
constexpr size_t kMaxQuotedIdBytes = 64;

// `text` as a JSON string, quotes included.
QString JsonString(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  // "[" and "]" around the string.
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The devices present, by their numbers: a gone device's id is never another's.
QString DeviceEntries(char kind, int count, std::string (*name)(int), bool (*present)(int)) {
  QString entries;
  for (int device = 0; device < count; ++device) {
    if (!present(device)) continue;
    if (!entries.isEmpty()) entries += QLatin1Char(',');
    entries += QStringLiteral("{\"id\":\"") + DeviceId(kind, device) +
               QStringLiteral("\",\"name\":") + JsonString(QString::fromStdString(name(device))) +
               QStringLiteral(",\"manufacturer\":\"\",\"version\":\"\"}");
  }
  return entries;
}

// The fields of midiSend: the output id, the time, and everything after the second comma as the
// bytes, so that a comma among them is refused as a bad digit rather than cutting them short.
struct SendFields {
  std::string_view id;
  std::string_view time;
  std::string_view hex;
};

SendFields SplitSendFields(std::string_view args) {
  SendFields fields;
  const size_t first = args.find(',');
  fields.id = args.substr(0, first);
  if (first == std::string_view::npos) return fields;
  const std::string_view rest = args.substr(first + 1);
  const size_t second = rest.find(',');
  fields.time = rest.substr(0, second);
  if (second != std::string_view::npos) fields.hex = rest.substr(second + 1);
  return fields;
}

}  // namespace

WebMidi::WebMidi(MovieBridge& bridge, SysexGrant sysex_granted, int device_watch_ms)
    : bridge_(bridge),
      sysex_granted_(std::move(sysex_granted)),
      outputs_(std::make_unique<WebMidiOutputs>()),
      scheduler_(std::make_unique<WebMidiScheduler>(
          [outputs = outputs_.get()](int device, std::span<const uint8_t> message) {
            outputs->Send(device, message);
          })),
      inputs_(std::make_unique<WebMidiInputs>(bridge)),
      device_watch_(
          std::make_unique<DeviceWatch>([this] { OnDevicesChanged(); }, device_watch_ms)) {
}

WebMidi::~WebMidi() {
  Shutdown();
}

void WebMidi::Shutdown() {
  device_watch_->SetWatching(false);
  scheduler_->Shutdown();
  inputs_->CloseAll();
}

void WebMidi::Access(const std::string& args, const std::optional<QString>& site) {
  if (args != "0" && args != "1")
    throw Exception(std::string(protocol::kMidiAccess) + ": '" +
                    Shortened(args, kMaxQuotedIdBytes) + "' is neither 0 nor 1");
  const bool wants_sysex = args == "1";
  access_ = true;
  sysex_ = wants_sysex && (!site || (sysex_granted_ && sysex_granted_(*site)));
  inputs_->SetSystemExclusive(sysex_);
  device_watch_->SetWatching(true);
  bridge_.SetVariable(QLatin1String(protocol::kMidiDevices), DeviceList());
}

void WebMidi::OnDevicesChanged() {
  if (!access_) return;
  for (int device = 0; device < platform::MidiRegistry::InputCount(); ++device)
    if (inputs_->IsOpen(device) && !platform::MidiRegistry::InputPresent(device))
      inputs_->Close(device);
  outputs_->FollowDevices();
  bridge_.SetVariable(QLatin1String(protocol::kMidiDevices), DeviceList());
}

QString WebMidi::DeviceList() const {
  return QStringLiteral("{\"sysex\":") +
         (sysex_ ? QStringLiteral("true") : QStringLiteral("false")) +
         QStringLiteral(",\"outputs\":[") +
         DeviceEntries('o', platform::MidiRegistry::OutputCount(),
                       &platform::MidiRegistry::OutputName,
                       &platform::MidiRegistry::OutputPresent) +
         QStringLiteral("],\"inputs\":[") +
         DeviceEntries('i', platform::MidiRegistry::InputCount(),
                       &platform::MidiRegistry::InputName, &platform::MidiRegistry::InputPresent) +
         QStringLiteral("]}");
}

void WebMidi::Clock(const std::string& args) {
  if (args.find(',') != std::string::npos)
    throw Exception(std::string(protocol::kMidiClock) + ": the page's time '" +
                    Shortened(args, kMaxQuotedIdBytes) + "' holds a comma");
  bridge_.SetVariable(
      QLatin1String(protocol::kMidiClockAnswer),
      QString::fromStdString(args) + QLatin1Char(',') + QString::number(ProgramTimeNow()));
}

void WebMidi::RequireAccess(const char* command) const {
  if (!access_)
    throw Exception(std::string(command) +
                    ": the page has no MIDI access (midiAccess comes first)");
}

int WebMidi::OutputDevice(const char* command, const std::string& id) const {
  const std::optional<int> device = ParseDeviceId('o', id);
  if (!device || *device >= platform::MidiRegistry::OutputCount())
    throw Exception(std::string(command) + ": '" + Shortened(id, kMaxQuotedIdBytes) +
                    "' is no output");
  return *device;
}

int WebMidi::InputDevice(const char* command, const std::string& id) const {
  const std::optional<int> device = ParseDeviceId('i', id);
  if (!device || *device >= platform::MidiRegistry::InputCount())
    throw Exception(std::string(command) + ": '" + Shortened(id, kMaxQuotedIdBytes) +
                    "' is no input");
  return *device;
}

// Checked in this order, before anything is sent: access, output, time, bytes, system exclusive.
void WebMidi::Send(const std::string& args) {
  constexpr const char* kName = protocol::kMidiSend;
  RequireAccess(kName);
  const SendFields fields = SplitSendFields(args);
  const int device = OutputDevice(kName, std::string(fields.id));
  const uint64_t due = ParseProgramTime(fields.time);
  // One send carries no more than may wait at once: a bigger one could never be taken.
  MidiMessages messages = ParseMidiMessages(kName, fields.hex, WebMidiScheduler::kMaxPending);
  if (messages.has_system_exclusive && !sysex_)
    throw Exception(std::string(kName) +
                    ": system-exclusive messages are not enabled for this page");
  try {
    outputs_->Open(device);
  } catch (const MidiOutputPortError& error) {
    throw Exception(std::string(kName) + ": output o" + std::to_string(device) + ": " +
                    error.what());
  }
  // Messages due now go out on the scheduler's thread too. Refused past the bound; the scheduler
  // logs that.
  scheduler_->Schedule(device, due, std::move(messages));
}

void WebMidi::Clear(const std::string& args) {
  scheduler_->Clear(OutputDevice(protocol::kMidiClear, args));
}

void WebMidi::OpenInput(const std::string& args) {
  constexpr const char* kName = protocol::kMidiOpenInput;
  RequireAccess(kName);
  const int device = InputDevice(kName, args);
  if (!inputs_->Open(device))
    throw Exception(std::string(kName) + ": input i" + std::to_string(device) +
                    " cannot be opened");
}

void WebMidi::CloseInput(const std::string& args) {
  inputs_->Close(InputDevice(protocol::kMidiCloseInput, args));
}

void WebMidi::EndAccess() {
  access_ = false;
  sysex_ = false;
  device_watch_->SetWatching(false);
  inputs_->SetSystemExclusive(false);
  scheduler_->ClearAll();
  inputs_->CloseAll();
  outputs_->ReleaseNotes();
}

size_t WebMidi::PendingCount() const {
  return scheduler_->PendingCount();
}

}  // namespace tremolynx
