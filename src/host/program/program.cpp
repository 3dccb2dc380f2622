#include "host/program/program.h"

#include <QCoreApplication>

#include "host/base/build_number.h"
#include "host/base/error_log.h"
#include "host/base/paths.h"
#include "host/bridge/movie_bridge.h"
#include "host/bridge/movie_protocol.h"
#include "host/devices/midi_components.h"
#include "host/input/recorder.h"
#include "host/playback/file_playback.h"
#include "host/playback/sequence_playback.h"
#include "host/program/movie_commands.h"
#include "host/settings/settings_file.h"
#include "host/sites/site_access.h"
#include "host/web_midi/web_midi.h"
#include "platform/tick_count.h"
#include "platform/timer_service.h"
#include "ports/midi_input.h"

namespace tremolynx {

Program::Program(Options options)
    : options_(std::move(options)),
      ticks_(options_.ticks ? options_.ticks : &platform::TickCount),
      settings_file_(std::make_unique<SettingsFile>(options_.settings_path)),
      bridge_(std::make_unique<MovieBridge>(options_.bridge_port)) {
  if (!options_.terminate) options_.terminate = [] { QCoreApplication::quit(); };
  const std::function<void()> terminate = [this] { options_.terminate(); };
  questions_.SetTarget(&nobody_);
  const std::function<void()> save_settings = [this] { settings_file_->Save(); };
  components_ = std::make_unique<MidiComponents>(
      settings_file_->Loaded(),
      options_.timers != nullptr ? *options_.timers : platform::SystemTimers(), save_settings);
  watchdog_ = std::make_unique<Watchdog>(ticks_, terminate, options_.watchdog_period_ms);
  recorder_ = std::make_unique<Recorder>(ticks_);
  input_relay_ = std::make_unique<InputRelay>(*bridge_, components_->OutputPort(), *recorder_,
                                              options_.controller_report_ms);
  file_playback_ =
      std::make_unique<FilePlayback>(*components_, *bridge_, *watchdog_, options_.cache_folder);
  sequences_ = std::make_unique<SequencePlayback>(*bridge_, components_->OutputPort(),
                                                  components_->Notes(), *recorder_, questions_);
  // Asked only once commands run, by when the site access below exists.
  web_midi_ = std::make_unique<WebMidi>(
      [bridge = bridge_.get()](quint64 session, const QString& name, const QString& value) {
        bridge->SendTo(session, name, value);
      },
      [this](const QString& origin) { return site_access_->SysexGranted(origin); },
      options_.device_watch_ms);
  site_access_ =
      std::make_unique<SiteAccess>(*bridge_, questions_, settings_file_->Loaded().allowed_origins,
                                   settings_file_->Loaded().sysex_origins, save_settings, ticks_);
  settings_file_->AddContributor(
      [this](Settings& settings) { components_->FillSettings(settings); });
  settings_file_->AddContributor([this](Settings& settings) {
    settings.allowed_origins = site_access_->Allowed();
    settings.sysex_origins = site_access_->SysexAllowed();
  });
  commands_ = std::make_unique<MovieCommands>(
      MovieCommands::Roles{bridge_.get(), components_.get(), file_playback_.get(),
                           input_relay_.get(), recorder_.get(), sequences_.get(),
                           site_access_.get(), watchdog_.get(), &questions_, web_midi_.get()},
      terminate);
  if (options_.resolve_host) commands_->SetHostResolver(options_.resolve_host);

  InputRelay* relay = input_relay_.get();
  components_->Input().on_input_message = [relay](const EventData& data) {
    relay->OnInputMessage(data);
  };
  MovieCommands* commands = commands_.get();
  bridge_->SetOnCommand([commands](const QString& command, const QString& args) {
    commands->OnMovieCommand(command, args);
  });
  bridge_->SetOnRelayedCommand(
      [commands](const QString& command, const QString& args, const QString& origin) {
        commands->OnRelayedMovieCommand(command, args, origin);
      });
  bridge_->SetOnSessionCommand([commands](quint64 session, const std::optional<QString>& origin,
                                          const QString& command, const QString& args) {
    commands->OnSessionCommand(session, origin, command, args);
  });
  WebMidi* web_midi = web_midi_.get();
  bridge_->SetOnConnectionEnded(
      [web_midi](quint64 connection) { web_midi->EndSession(connection); });
  bridge_->SetOnCandidateCommand([commands](quint64 candidate, const QString& site,
                                            const QString& command, const QString& args) {
    commands->OnCandidateCommand(candidate, site, command, args);
  });
  Watchdog* watchdog = watchdog_.get();
  bridge_->SetOnMovieConnected([commands, watchdog](const std::optional<QString>& site) {
    watchdog->PageConnected();
    commands->OnMovieConnected(site);
  });
  // The program lives while any connection talks to it: the movie and a page waiting for its
  // site's grant alike, also when their commands wait behind a modal box or a download.
  bridge_->SetOnSignOfLife([watchdog] { watchdog->Stamp(); });
  site_access_->SetOnRemoved(
      [commands](const QString& origin) { commands->OnSiteRemoved(origin); });

  ErrorLog::Guard([this] { StartUp(); });
}

Program::~Program() {
  ErrorLog::Guard([this] { settings_file_->Save(); });
  // Stop the movie before the ports go: no command may reach a half-destroyed program.
  bridge_->SetOnCommand(nullptr);
  bridge_->SetOnRelayedCommand(nullptr);
  bridge_->SetOnSignOfLife(nullptr);
  site_access_->SetOnRemoved(nullptr);
  bridge_->SetOnCandidateCommand(nullptr);
  bridge_->SetOnMovieConnected(nullptr);
  bridge_->SetOnSessionCommand(nullptr);
  bridge_->SetOnConnectionEnded(nullptr);
  // The input callbacks use the relay queue, the latches, the sequence and the output port:
  // closing the input waits for a callback still running.
  components_->CloseInput();
  // The players send to the port and start timed notes; the timed notes send to the port.
  sequences_->Shutdown();
  // Web MIDI's scheduled messages and inputs stop before anything they reach goes.
  web_midi_->Shutdown();
  // The components go before the roles that use them: the file player's end, handed to this
  // thread, still finds its playback.
  components_.reset();
}

void Program::StartUp() {
  watchdog_->Stamp();
  components_->OpenDevices();
  bridge_->LoadMovie(MoviePath(options_.executable_path));
  bridge_->SetVariable(QLatin1String(protocol::kVersion), QString::number(kBuildNumber));
}

void Program::SetUserQuestions(UserQuestions* questions) {
  questions_.SetTarget(questions != nullptr ? questions : &nobody_);
}

void Program::SetDebugSink(DebugSink* debug) {
  commands_->SetDebugSink(debug);
}

void Program::End() {
  ErrorLog::Guard([this] { components_->CloseOutputDevice(); });
  options_.terminate();
}

MovieBridge& Program::Bridge() {
  return *bridge_;
}

MidiComponents& Program::Components() {
  return *components_;
}

MovieCommands& Program::Commands() {
  return *commands_;
}

FilePlayback& Program::Playback() {
  return *file_playback_;
}

InputRelay& Program::Relay() {
  return *input_relay_;
}

SequencePlayback& Program::Sequences() {
  return *sequences_;
}

WebMidi& Program::WebMidiAccess() {
  return *web_midi_;
}

Watchdog& Program::MovieWatchdog() {
  return *watchdog_;
}

SiteAccess& Program::Sites() {
  return *site_access_;
}

const Settings& Program::LoadedSettings() const {
  return settings_file_->Loaded();
}

AllowedSiteList& Program::AllowedSites() {
  return *site_access_;
}

}  // namespace tremolynx
