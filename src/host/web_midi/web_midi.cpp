/*
 * Carries out the MIDI commands of pages. Run picks a handler by the command's name; the handler
 * checks its text arguments, throws on bad ones and otherwise works on the session kept under the
 * page's id. Access creates that session, and sending or opening an input throws without it.
 * Answers and device lists go back through tell_. The device watch runs while there is at least
 * one session, and a change it notices closes inputs that are gone and sends a fresh list to every
 * session.
 */
#include "host/web_midi/web_midi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <string_view>
#include <vector>

#include "host/base/log_text.h"
#include "host/bridge/movie_protocol.h"
#include "host/web_midi/device_watch.h"
#include "host/web_midi/web_midi_inputs.h"
#include "host/web_midi/web_midi_session.h"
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
  // A one-element array lets Qt do the escaping: the name A"B is written as ["A\"B"], and cutting
  // the first and last byte leaves the quoted string.
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  // "[" and "]" around the string.
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The devices present, by their numbers: a gone device's id is never another's.
QString DeviceEntries(char kind, int count, std::string (*name)(int), bool (*present)(int)) {
  QString entries;
  for (int device = 0; device < count; ++device) {
    if (!present(device)) continue;
    // Tests the text and not the number: if device 0 is absent and device 1 present, the list must
    // not start with a comma.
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

// For "o1,250,90,3c" the id is "o1", the time "250" and the bytes "90,3c". Without a comma the
// whole text is the id and the other fields stay empty. The fields are views into args, which must
// outlive them.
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

// The number of the device that `id` names: an output ('o') or an input ('i').
int DeviceNumber(char kind, const char* command, const std::string& id) {
  const bool output = kind == 'o';
  const std::optional<int> device = ParseDeviceId(kind, id);
  // The count also covers devices that are no longer present, so a number accepted here may belong
  // to a device that has been pulled out.
  const int count =
      output ? platform::MidiRegistry::OutputCount() : platform::MidiRegistry::InputCount();
  // With a count of 2, device 1 passes and device 2 throws, as does an id that does not parse.
  if (!device || *device >= count)
    throw Exception(std::string(command) + ": '" + Shortened(id, kMaxQuotedIdBytes) + "' is no " +
                    (output ? "output" : "input"));
  return *device;
}

int OutputDevice(const char* command, const std::string& id) {
  return DeviceNumber('o', command, id);
}

int InputDevice(const char* command, const std::string& id) {
  return DeviceNumber('i', command, id);
}

}  // namespace

WebMidi::WebMidi(Tell tell, SysexGrant sysex_granted, int device_watch_ms)
    : tell_(std::move(tell)),
      sysex_granted_(std::move(sysex_granted)),
      inputs_(std::make_unique<WebMidiInputs>(tell_,
                                              [this](quint64 session) {
                                                // Looked up by id at each call, so the answer
                                                // follows the latest midiAccess and is false once
                                                // the session has ended.
                                                const WebMidiSession* found = Find(session);
                                                return found != nullptr && found->SystemExclusive();
                                              })),
      device_watch_(
          std::make_unique<DeviceWatch>([this] { OnDevicesChanged(); }, device_watch_ms)) {
}

WebMidi::~WebMidi() {
  Shutdown();
}

void WebMidi::Shutdown() {
  device_watch_->SetWatching(false);
  sessions_.clear();
  inputs_->CloseAll();
}

// False means the command is none of these and nothing was done; a command that is recognised but
// has bad arguments throws instead.
bool WebMidi::Run(quint64 session, const std::optional<QString>& site, const QString& command,
                  const std::string& args) {
  if (command == QLatin1String(protocol::kMidiAccess))
    Access(session, site, args);
  else if (command == QLatin1String(protocol::kMidiClock))
    Clock(session, args);
  else if (command == QLatin1String(protocol::kMidiSend))
    Send(session, args);
  else if (command == QLatin1String(protocol::kMidiClear))
    Clear(session, args);
  else if (command == QLatin1String(protocol::kMidiOpenInput))
    OpenInput(session, args);
  else if (command == QLatin1String(protocol::kMidiCloseInput))
    CloseInput(session, args);
  else
    return false;
  return true;
}

// The map keeps ownership: the pointer is valid only until the session is ended or Shutdown clears
// the map.
WebMidiSession* WebMidi::Find(quint64 id) const {
  const auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : found->second.get();
}

void WebMidi::Access(quint64 id, const std::optional<QString>& site, const std::string& args) {
  // Checked before the map is touched, so a bad argument leaves no session behind.
  if (args != "0" && args != "1")
    throw Exception(std::string(protocol::kMidiAccess) + ": '" +
                    Shortened(args, kMaxQuotedIdBytes) + "' is neither 0 nor 1");
  const bool wants_sysex = args == "1";
  // Makes an empty entry for a new id. A repeated midiAccess finds the existing session, which
  // keeps what it has scheduled and only has its system-exclusive setting replaced.
  std::unique_ptr<WebMidiSession>& session = sessions_[id];
  if (!session) session = std::make_unique<WebMidiSession>(shared_bound_);
  // A request without a site needs no grant. With a site, the grant function must exist and agree;
  // if there is none, system exclusive stays off. An argument of "0" switches it off again.
  session->SetSystemExclusive(wants_sysex && (!site || (sysex_granted_ && sysex_granted_(*site))));
  UpdateWatching();
  TellDevices(id, *session, Devices());
}

void WebMidi::EndSession(quint64 session) {
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  inputs_->CloseSession(session);
  // Drops what it scheduled and releases its notes.
  sessions_.erase(found);
  // Must come after the erase: ending the last session is what stops the watch.
  UpdateWatching();
}

void WebMidi::UpdateWatching() {
  device_watch_->SetWatching(!sessions_.empty());
}

void WebMidi::OnDevicesChanged() {
  // Switching the watch off does not recall a change already queued to the event loop, so one can
  // still arrive after the last session has ended.
  if (sessions_.empty()) return;
  for (int device = 0; device < platform::MidiRegistry::InputCount(); ++device)
    if (inputs_->IsOpen(device) && !platform::MidiRegistry::InputPresent(device))
      inputs_->CloseDevice(device);
  // One list for every page, each told whether system exclusive is enabled for it.
  const QString devices = Devices();
  for (const auto& [id, session] : sessions_) {
    session->Outputs().FollowDevices();
    TellDevices(id, *session, devices);
  }
}

// Two JSON members without the enclosing braces, so that TellDevices can put the page's own
// "sysex" member in front. With no devices this is "outputs":[],"inputs":[].
QString WebMidi::Devices() {
  return QStringLiteral("\"outputs\":[") +
         DeviceEntries('o', platform::MidiRegistry::OutputCount(),
                       &platform::MidiRegistry::OutputName,
                       &platform::MidiRegistry::OutputPresent) +
         QStringLiteral("],\"inputs\":[") +
         DeviceEntries('i', platform::MidiRegistry::InputCount(),
                       &platform::MidiRegistry::InputName, &platform::MidiRegistry::InputPresent) +
         QStringLiteral("]");
}

void WebMidi::TellDevices(quint64 id, const WebMidiSession& session, const QString& devices) {
  tell_(id, QLatin1String(protocol::kMidiDevices),
        QStringLiteral("{\"sysex\":") +
            (session.SystemExclusive() ? QStringLiteral("true") : QStringLiteral("false")) +
            QLatin1Char(',') + devices + QLatin1Char('}'));
}

void WebMidi::Clock(quint64 id, const std::string& args) {
  // The answer is the page's time, a comma and the program's time; a comma in the first would make
  // the answer impossible to split reliably.
  if (args.find(',') != std::string::npos)
    throw Exception(std::string(protocol::kMidiClock) + ": the page's time '" +
                    Shortened(args, kMaxQuotedIdBytes) + "' holds a comma");
  // The page's text is sent back unchanged, so the page can match the answer to its request. No
  // session is needed for this.
  tell_(id, QLatin1String(protocol::kMidiClockAnswer),
        QString::fromStdString(args) + QLatin1Char(',') + QString::number(ProgramTimeNow()));
}

WebMidiSession& WebMidi::RequireAccess(quint64 id, const char* command) const {
  WebMidiSession* session = Find(id);
  if (session == nullptr)
    throw Exception(std::string(command) +
                    ": the page has no MIDI access (midiAccess comes first)");
  return *session;
}

// Checked in this order, before anything is sent: access, output, time, bytes, system exclusive.
void WebMidi::Send(quint64 id, const std::string& args) {
  constexpr const char* kName = protocol::kMidiSend;
  WebMidiSession& session = RequireAccess(id, kName);
  const SendFields fields = SplitSendFields(args);
  const int device = OutputDevice(kName, std::string(fields.id));
  const uint64_t due = ParseProgramTime(fields.time);
  // One send carries no more than may wait at once: a bigger one could never be taken.
  MidiMessages messages = ParseMidiMessages(kName, fields.hex, WebMidiScheduler::kMaxPending);
  if (messages.has_system_exclusive && !session.SystemExclusive())
    throw Exception(std::string(kName) +
                    ": system-exclusive messages are not enabled for this page");
  try {
    // Runs on every send, as pages have no command for opening an output. A port error is rethrown
    // with the command and the output's number, and nothing is scheduled.
    session.Outputs().Open(device);
  } catch (const MidiOutputPortError& error) {
    throw Exception(std::string(kName) + ": output o" + std::to_string(device) + ": " +
                    error.what());
  }
  // Messages due now go out on the scheduler's thread too. Refused past the bound; the scheduler
  // logs that.
  session.Scheduler().Schedule(device, due, std::move(messages));
}

// A bad output id throws even for a page without a session; with a good id such a page simply has
// nothing to clear. Only this session's scheduler is touched, not what other pages have waiting on
// the same output.
void WebMidi::Clear(quint64 id, const std::string& args) {
  const int device = OutputDevice(protocol::kMidiClear, args);
  if (WebMidiSession* session = Find(id)) session->Scheduler().Clear(device);
}

void WebMidi::OpenInput(quint64 id, const std::string& args) {
  constexpr const char* kName = protocol::kMidiOpenInput;
  // Access is checked before the id, so a page without a session gets that error whatever input it
  // names.
  RequireAccess(id, kName);
  const int device = InputDevice(kName, args);
  if (!inputs_->Open(device, id))
    throw Exception(std::string(kName) + ": input i" + std::to_string(device) +
                    " cannot be opened");
}

// Access is not required here, unlike for opening, but an id that names no input still throws. The
// session id goes along to say for whom the input is closed.
void WebMidi::CloseInput(quint64 id, const std::string& args) {
  inputs_->Close(InputDevice(protocol::kMidiCloseInput, args), id);
}

}  // namespace tremolynx
