#include "host/program/movie_commands.h"

#include "host/base/command_args.h"
#include "host/base/error_log.h"
#include "host/base/user_questions.h"
#include "host/bridge/movie_bridge.h"
#include "host/bridge/movie_protocol.h"
#include "host/bridge/watchdog.h"
#include "host/devices/midi_components.h"
#include "host/downloads/download_rule.h"
#include "host/input/input_relay.h"
#include "host/input/recorder.h"
#include "host/playback/file_playback.h"
#include "host/playback/sequence_playback.h"
#include "host/program/debug_sink.h"
#include "host/sites/origin_access.h"
#include "host/sites/site_access.h"
#include "host/web_midi/web_midi.h"
#include "midi/event_data.h"
#include "platform/exception.h"
#include "ports/midi_output_port.h"
#include "sequence/timed_note_scheduler.h"

namespace tremolynx {

namespace {

uint8_t Byte(int32_t value) {
  return static_cast<uint8_t>(value);
}

// A field of a live-play command as a MIDI byte; a value outside 0..max would turn into another
// message (a channel of 16 makes 0x90 into 0xA0, a patch of 255 a system reset) or put a status
// byte in a data position, so it is refused with the command, the field and the value named.
uint8_t MidiField(const char* command, const char* field, int32_t value, int32_t max) {
  if (value < 0 || value > max)
    throw Exception(std::string(command) + ": " + field + " " + std::to_string(value) +
                    " is out of range 0 to " + std::to_string(max));
  return Byte(value);
}

uint8_t Channel(const char* command, int32_t value) {
  return MidiField(command, "channel", value, 15);
}

uint8_t DataByte(const char* command, const char* field, int32_t value) {
  return MidiField(command, field, value, 127);
}

struct CheckedNote {
  uint8_t channel, note, velocity;
};

// The fields of a note command, checked in field order (a braced list is evaluated left to right),
// so the first bad one is the one reported.
CheckedNote CheckNote(const char* command, int32_t channel, int32_t note, int32_t velocity) {
  return {Channel(command, channel), DataByte(command, "note", note),
          DataByte(command, "velocity", velocity)};
}

// Stamps the watchdog when a command arrives and again when it has run: the page's silence
// counts from the end of its last command, so however long the program works on one, that time
// is never taken for the page's.
class StampedCommand {
 public:
  explicit StampedCommand(Watchdog& watchdog) : watchdog_(watchdog) { watchdog_.Stamp(); }
  ~StampedCommand() { watchdog_.Stamp(); }
  StampedCommand(const StampedCommand&) = delete;
  StampedCommand& operator=(const StampedCommand&) = delete;

 private:
  Watchdog& watchdog_;
};

bool LoadsAFile(const QString& command) {
  return command == QLatin1String(protocol::kLoadMidiFile) ||
         command == QLatin1String(protocol::kLoadAndPlayMidiFile);
}

}  // namespace

// In the order of the command table: every name is compared for every command.
const MovieCommands::Command MovieCommands::kCommands[] = {
    {protocol::kSetDomain, &MovieCommands::SetDomain},
    {protocol::kRequestAccess, &MovieCommands::RequestAccess},
    {protocol::kQuit, &MovieCommands::Quit},
    {protocol::kShowDebug, &MovieCommands::ShowDebug},
    {protocol::kPlaySequence, &MovieCommands::PlaySequence},
    {protocol::kRecordSequence, &MovieCommands::RecordSequence},
    {protocol::kStopRecordSequence, &MovieCommands::StopRecordSequence},
    {protocol::kSaveSequence, &MovieCommands::SaveSequence},
    {protocol::kStopSequence, &MovieCommands::StopSequence},
    {protocol::kAlert, &MovieCommands::Alert},
    {protocol::kSetBaseUrl, &MovieCommands::SetBaseUrl},
    {protocol::kAllNotesOff, &MovieCommands::AllNotesOff},
    {protocol::kNoteOn, &MovieCommands::NoteOn},
    {protocol::kNoteOff, &MovieCommands::NoteOff},
    {protocol::kChangePatch, &MovieCommands::ChangePatch},
    {protocol::kChangeController, &MovieCommands::ChangeController},
    {protocol::kChangePitchShift, &MovieCommands::ChangePitchShift},
    {protocol::kNote, &MovieCommands::Note},
    {protocol::kLoadMidiFile, &MovieCommands::LoadMidiFile},
    {protocol::kLoadAndPlayMidiFile, &MovieCommands::LoadAndPlayMidiFile},
    {protocol::kPlayMidiFile, &MovieCommands::PlayMidiFile},
    {protocol::kPauseMidiFile, &MovieCommands::PauseMidiFile},
    {protocol::kSeekMidiFile, &MovieCommands::SeekMidiFile},
    {protocol::kStopMidiFile, &MovieCommands::StopMidiFile},
    {protocol::kStartDirectMidiInput, &MovieCommands::StartDirectMidiInput},
    {protocol::kStopDirectMidiInput, &MovieCommands::StopDirectMidiInput},
    {protocol::kDirectMidiInputLoopBack, &MovieCommands::DirectMidiInputLoopBack},
    {protocol::kAbout, &MovieCommands::About},
    {protocol::kConfig, &MovieCommands::Config},
    {protocol::kUpdate, &MovieCommands::Update},
};

MovieCommands::MovieCommands(Roles roles, std::function<void()> terminate, QObject* parent)
    : QObject(parent), roles_(roles), terminate_(std::move(terminate)) {
}

void MovieCommands::OnMovieCommand(const QString& command, const QString& args) {
  const StampedCommand stamped(*roles_.watchdog);
  EchoCommand(command + QStringLiteral(" : ") + args);
  // Texts the program keeps are 8-bit, UTF-8 here.
  RunCommand(command, args.toStdString());
}

void MovieCommands::OnRelayedMovieCommand(const QString& command, const QString& args,
                                          const QString& origin) {
  const StampedCommand stamped(*roles_.watchdog);
  EchoCommand(command + QStringLiteral(" : ") + args + QStringLiteral(" (from ") + origin +
              QLatin1Char(')'));
  const auto refuse = [&](const std::string& reason) { Refuse(command, origin, reason); };
  const std::optional<QString> granted = roles_.site_access->GrantedOrigin(origin);
  if (!granted) {
    refuse("that site has not been granted access");
    return;
  }
  if (SiteAccess::WithheldFromSites(command)) {
    refuse("not for an embedding site");
    return;
  }
  const std::string text = args.toStdString();
  if (!LoadsAFile(command)) {
    // Named by the questions the command puts to the user. Commands never overlap (the bridge
    // raises one at a time), but a command may raise: the site goes with it either way.
    struct RunningSite {
      std::optional<QString>& running;
      ~RunningSite() { running.reset(); }
    } running_site{running_site_};
    running_site_ = granted;
    RunCommand(command, text);
    return;
  }
  // A site loads files from its own origin only: never from the user's disk, even when its host is
  // "localhost", a domain the movie's own rule lets read every path, and never from the user's
  // machine or network under a name of its own.
  const SiteDownloadRule from_the_site(*granted, resolve_host_);
  // Logged here, as a site's refusals are; the load answers "loaded" -2 as for any refused
  // address, so that the site is not left waiting.
  if (const auto refusal = from_the_site.Refusal(ResolveMidiFileAddress(text, base_url_)))
    refuse(*refusal);
  roles_.file_playback->Load(text, base_url_, from_the_site.ForDownloader(),
                             command == QLatin1String(protocol::kLoadAndPlayMidiFile));
}

void MovieCommands::OnSessionCommand(quint64 session, const std::optional<QString>& origin,
                                     const QString& command, const QString& args) {
  const StampedCommand stamped(*roles_.watchdog);
  roles_.watchdog->PageConnected();
  EchoCommand(command + QStringLiteral(" : ") + args +
              (origin ? QStringLiteral(" (from ") + *origin + QLatin1Char(')') : QString()));
  std::optional<QString> site;
  if (origin) {
    site = roles_.site_access->GrantedOrigin(*origin);
    if (!site) {
      Refuse(command, origin, "that site has not been granted access");
      return;
    }
  }
  if (roles_.web_midi->Run(session, site, command, args.toStdString())) return;
  // Any other name is a sign of life, as for the movie; the movie's own commands are its alone.
  if (FindCommand(command) != nullptr) Refuse(command, origin, "not for a Web MIDI page");
}

void MovieCommands::Refuse(const QString& command, const std::optional<QString>& origin,
                           const std::string& reason) {
  ErrorLog::Append("Command " + command.toStdString() +
                   (origin ? " from " + origin->toStdString() : std::string()) +
                   " refused: " + reason);
}

void MovieCommands::OnCandidateCommand(quint64 candidate, const QString& site,
                                       const QString& command, const QString& args) {
  EchoCommand(command + QStringLiteral(" : ") + args + QStringLiteral(" (asking for ") + site +
              QLatin1Char(')'));
  if (command != QLatin1String(protocol::kRequestAccess)) return;
  // The question may take the user a while; the page asking is alive.
  roles_.watchdog->Stamp();
  // The site is the one the connection named; of the argument only the wish for sysex counts.
  const bool granted = roles_.site_access->Decide(site, SiteAccess::ParseWish(args).sysex);
  roles_.bridge->SetCandidateVariable(candidate, QLatin1String(protocol::kAccess),
                                      SiteAccess::Answer(granted, site));
  if (granted)
    roles_.bridge->AdoptCandidate(candidate);
  else
    roles_.bridge->RefuseCandidate(candidate);
}

void MovieCommands::OnMovieConnected(const std::optional<QString>& site) {
  ForgetMovie();
  // The same page reloaded, or another tab of it, finds the file where it was; a page of another
  // origin must not play, seek or read the length of what the user's page loaded, nor the user's
  // page what a site loaded, nor hear the sequence of another go on or end.
  if (site != movie_site_) {
    roles_.sequences->ForgetPlayers();
    roles_.file_playback->Unload();
  }
  movie_site_ = site;
}

void MovieCommands::OnSiteRemoved(const QString& origin) {
  // Each of its Web MIDI pages goes with what it scheduled, opened and left sounding.
  for (const auto& [session, session_site] : roles_.bridge->SiteSessions())
    if (OriginAccess::Normalized(session_site) == origin)
      roles_.bridge->DismissSession(session, MovieBridge::kSiteRemovedCloseCode,
                                    QLatin1String(MovieBridge::kSiteRemovedCloseReason));
  const std::optional<QString> site = roles_.bridge->MovieSite();
  if (!site || OriginAccess::Normalized(*site) != origin) return;
  roles_.bridge->DismissMovie(MovieBridge::kSiteRemovedCloseCode,
                              QLatin1String(MovieBridge::kSiteRemovedCloseReason));
  // At once rather than when the next page comes: until then the site's scheduled messages would
  // go out and its notes, its sequence and its file would sound on the user's devices.
  ForgetMovie();
  roles_.sequences->ForgetPlayers();
  roles_.file_playback->Unload();
}

void MovieCommands::ForgetMovie() {
  // As at start-up: a site's base address or download domain must not steer the user's later
  // loads, nor may a page collect what was recorded for the one before it.
  domain_.clear();
  base_url_.clear();
  roles_.input_relay->StopRelay();
  roles_.input_relay->SetLoopBack({});
  roles_.recorder->Discard();
  // The note-offs a replaced page still had waiting were dropped with its other commands.
  roles_.components->OutputPort().AllNotesOff();
}

const MovieCommands::Command* MovieCommands::FindCommand(const QString& name) {
  for (const Command& known : kCommands)
    if (name == QLatin1String(known.name)) return &known;
  return nullptr;
}

void MovieCommands::RunCommand(const QString& command, const std::string& args) {
  if (const Command* known = FindCommand(command)) {
    (this->*known->run)(args);
    return;
  }
  // The movie is a Web MIDI page too. A site's wish for system exclusive counts only as far as
  // its grant goes.
  roles_.web_midi->Run(roles_.bridge->MovieConnection(), running_site_, command, args);
}

void MovieCommands::EchoCommand(const QString& line) {
  if (debug_ != nullptr) debug_->AddLine(line);
}

void MovieCommands::SetDomain(const std::string& args) {
  if (!updating_) domain_ = args;
}

void MovieCommands::RequestAccess(const std::string& args) {
  roles_.site_access->Request(args);
}

void MovieCommands::Quit(const std::string&) {
  if (updating_) return;
  roles_.sequences->StopPlayer();
  terminate_();
}

void MovieCommands::ShowDebug(const std::string&) {
  if (debug_ != nullptr) debug_->Show();
}

void MovieCommands::About(const std::string&) {
  emit AboutRequested();
}

void MovieCommands::Config(const std::string&) {
  emit ConfigurationRequested();
}

void MovieCommands::Alert(const std::string& args) {
  roles_.questions->Alert(QString::fromStdString(args), running_site_);
}

void MovieCommands::SetBaseUrl(const std::string& args) {
  base_url_ = args;
}

void MovieCommands::AllNotesOff(const std::string&) {
  roles_.file_playback->Stop();
  roles_.sequences->TellToStop();
  roles_.components->OutputPort().AllNotesOff();
}

// All fields are converted, then checked in field order, before anything is sent: a bad field
// sends nothing, and the first bad one is reported.
void MovieCommands::NoteOn(const std::string& args) {
  const auto [channel, note, velocity] = IntFields<3>(args);
  const CheckedNote checked = CheckNote(protocol::kNoteOn, channel, note, velocity);
  roles_.components->OutputPort().NoteOn(checked.channel, checked.note, checked.velocity);
}

void MovieCommands::NoteOff(const std::string& args) {
  const auto [channel, note, velocity] = IntFields<3>(args);
  const CheckedNote checked = CheckNote(protocol::kNoteOff, channel, note, velocity);
  roles_.components->OutputPort().NoteOff(checked.channel, checked.note, checked.velocity);
}

// A note that releases itself after its duration in milliseconds. "-1" is the endless note, which
// only an all-notes-off or the program's end releases; any other negative duration would sound a
// note that never ends, and is refused as an out-of-range field is.
void MovieCommands::Note(const std::string& args) {
  const auto [channel, note, velocity, duration] = IntFields<4>(args);
  const CheckedNote checked = CheckNote(protocol::kNote, channel, note, velocity);
  if (duration < -1)
    throw Exception(std::string(protocol::kNote) + ": duration " + std::to_string(duration) +
                    " is out of range -1 to 2147483647");
  // Refused past the bound on pending notes; the scheduler logs that.
  roles_.components->Notes().Play(
      checked.channel, checked.note, checked.velocity,
      duration == -1 ? TimedNoteScheduler::kEndlessDuration : static_cast<uint32_t>(duration));
}

void MovieCommands::ChangePatch(const std::string& args) {
  // The port does not use the bank, so it is not checked either.
  const auto [bank, patch, channel] = IntFields<3>(args);
  constexpr const char* kName = protocol::kChangePatch;
  const uint8_t checked_patch = DataByte(kName, "patch", patch);
  roles_.components->OutputPort().PatchChange(Byte(bank), checked_patch, Channel(kName, channel));
}

void MovieCommands::ChangeController(const std::string& args) {
  const auto [controller, channel, value] = IntFields<3>(args);
  constexpr const char* kName = protocol::kChangeController;
  const uint8_t checked_controller = DataByte(kName, "controller", controller);
  const uint8_t checked_channel = Channel(kName, channel);
  roles_.components->OutputPort().OutEvent(
      EventData(Byte(0xB0 | checked_channel), checked_controller, DataByte(kName, "value", value)));
}

void MovieCommands::ChangePitchShift(const std::string& args) {
  // The first data byte repeats the channel; only two fields are used.
  const auto [channel, value] = IntFields<2>(args);
  constexpr const char* kName = protocol::kChangePitchShift;
  const uint8_t checked_channel = Channel(kName, channel);
  roles_.components->OutputPort().OutEvent(
      EventData(Byte(0xE0 | checked_channel), checked_channel, DataByte(kName, "value", value)));
}

void MovieCommands::Update(const std::string&) {
  updating_ = true;
  roles_.bridge->LoadMovie(QLatin1String(MovieBridge::kBlankMovie));
  emit UpdateRequested();
}

void MovieCommands::LoadFromDomain(const std::string& args, bool play) {
  roles_.file_playback->Load(
      args, base_url_,
      [this](const std::string& address) { return IsDownloadAllowed(address, domain_); }, play);
}

void MovieCommands::LoadMidiFile(const std::string& args) {
  LoadFromDomain(args, false);
}

void MovieCommands::LoadAndPlayMidiFile(const std::string& args) {
  LoadFromDomain(args, true);
}

void MovieCommands::PlayMidiFile(const std::string&) {
  roles_.file_playback->Play();
}

void MovieCommands::PauseMidiFile(const std::string&) {
  roles_.file_playback->Pause();
}

void MovieCommands::SeekMidiFile(const std::string& args) {
  roles_.file_playback->Seek(args);
}

void MovieCommands::StopMidiFile(const std::string&) {
  roles_.file_playback->Stop();
}

void MovieCommands::StartDirectMidiInput(const std::string& args) {
  roles_.input_relay->StartRelay(args);
}

void MovieCommands::StopDirectMidiInput(const std::string&) {
  roles_.input_relay->StopRelay();
}

void MovieCommands::DirectMidiInputLoopBack(const std::string& args) {
  roles_.input_relay->SetLoopBack(args);
}

void MovieCommands::RecordSequence(const std::string&) {
  roles_.recorder->Start();
}

void MovieCommands::StopRecordSequence(const std::string&) {
  const QString text = roles_.recorder->Stop();
  roles_.bridge->SetVariable(QLatin1String(protocol::kRecordSequenceEnd), text);
}

void MovieCommands::SaveSequence(const std::string& args) {
  roles_.sequences->Save(args, running_site_);
}

void MovieCommands::PlaySequence(const std::string& args) {
  roles_.sequences->Play(args);
}

void MovieCommands::StopSequence(const std::string&) {
  roles_.sequences->Stop();
}

}  // namespace tremolynx
