#include "host/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include "host/build_number.h"
#include "host/command_args.h"
#include "host/debug_window.h"
#include "host/error_log.h"
#include "host/movie_bridge.h"
#include "host/paths.h"
#include "midi/midi_file.h"
#include "platform/exception.h"
#include "platform/tick_count.h"
#include "platform/timer_service.h"
#include "playback/midi_player.h"
#include "playback/track_outputs.h"
#include "ports/midi_input.h"
#include "ports/midi_output_port.h"
#include "sequence/midi_sequence_player.h"
#include "sequence/timed_note_scheduler.h"

namespace tremolynx {

namespace {

constexpr int kWidth = 273;
constexpr int kHeight = 105;
constexpr qreal kCornerRadius = 2.5;  // 5 x 5 corner ellipses
const QColor kFrameColour(170, 51, 51);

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

QPainterPath RoundedOutline(const QRectF& rect) {
  QPainterPath path;
  path.addRoundedRect(rect, kCornerRadius, kCornerRadius);
  return path;
}

}  // namespace

// In the order of the command table: every name is compared for every command.
const MainWindow::Command MainWindow::kCommands[] = {
    {"setDomain", &MainWindow::SetDomainCommand},
    {"requestAccess", &MainWindow::RequestAccessCommand},
    {"Quit", &MainWindow::QuitCommand},
    {"showDebug", &MainWindow::ShowDebugCommand},
    {"playSequence", &MainWindow::PlaySequenceCommand},
    {"recordSequence", &MainWindow::RecordSequenceCommand},
    {"stopRecordSequence", &MainWindow::StopRecordSequenceCommand},
    {"saveSequence", &MainWindow::SaveSequenceCommand},
    {"stopSequence", &MainWindow::StopSequenceCommand},
    {"alert", &MainWindow::AlertCommand},
    {"setBaseURL", &MainWindow::SetBaseURLCommand},
    {"allNotesOff", &MainWindow::AllNotesOffCommand},
    {"noteOn", &MainWindow::NoteOnCommand},
    {"noteOff", &MainWindow::NoteOffCommand},
    {"changePatch", &MainWindow::ChangePatchCommand},
    {"changeController", &MainWindow::ChangeControllerCommand},
    {"changePitchShift", &MainWindow::ChangePitchShiftCommand},
    {"note", &MainWindow::NoteCommand},
    {"loadMidiFile", &MainWindow::LoadMidiFileCommand},
    {"loadAndPlayMidiFile", &MainWindow::LoadAndPlayMidiFileCommand},
    {"playMidiFile", &MainWindow::PlayMidiFileCommand},
    {"pauseMidiFile", &MainWindow::PauseMidiFileCommand},
    {"seekMidiFile", &MainWindow::SeekMidiFileCommand},
    {"stopMidiFile", &MainWindow::StopMidiFileCommand},
    {"startDirectMidiInput", &MainWindow::StartDirectMidiInputCommand},
    {"stopDirectMidiInput", &MainWindow::StopDirectMidiInputCommand},
    {"directMidiInputLoopBack", &MainWindow::DirectMidiInputLoopBackCommand},
    {"about", &MainWindow::AboutCommand},
    {"config", &MainWindow::ConfigCommand},
    {"update", &MainWindow::UpdateCommand},
};

MainWindow::MainWindow(Options options, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      movie_bridge(new MovieBridge(options.bridge_port, this)),
      output_port(std::make_unique<MidiOutputPort>()),
      input(std::make_unique<MidiInput>()),
      midi_file(std::make_unique<MidiFile>()),
      track_outputs(std::make_unique<TrackOutputs>()),
      file_player(std::make_unique<MidiPlayer>(
          options.timers != nullptr ? *options.timers : platform::SystemTimers())),
      logo(new QLabel(this)),
      splash_progress(new QProgressBar(this)),
      splash_timer(new QTimer(this)),
      playback_report_timer(new QTimer(this)),
      controller_report_timer(new QTimer(this)),
      save_dialog_raise_timer(new QTimer(this)),
      watchdog_timer(new QTimer(this)),
      options_(std::move(options)),
      downloader_(options_.cache_folder.isEmpty() ? Downloader::DefaultCacheFolder()
                                                  : options_.cache_folder),
      ticks_(options_.ticks ? options_.ticks : &platform::TickCount),
      relay_(this, [this](const RelayedInput& message) { RelayInput(message); }),
      notes_(std::make_unique<TimedNoteScheduler>(*output_port)) {
  show_alert = [](const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tremolynx"), text, QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
  };
  terminate = [] { QCoreApplication::quit(); };
  ask_save_file_name = [this] { return RunSaveDialog(); };
  ask_access = [](const QString& origin) {
    ErrorLog::Append(
        ("No one could be asked whether " + origin + " may use the MIDI devices; it is denied")
            .toStdString());
    return false;
  };

  setFixedSize(kWidth, kHeight);
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  logo->setPixmap(QPixmap(QStringLiteral(":/tremolynx/logo.png")));
  logo->move(40, 16);
  logo->adjustSize();
  splash_progress->setGeometry(24, 72, 217, 17);
  splash_progress->setRange(0, 100);
  splash_progress->setValue(0);
  splash_progress->setTextVisible(false);

  input->SetStepMode(true);
  input->on_input_message = [this](const EventData& data) { OnInputMessage(data); };
  midi_file->SetPPQN(180);
  track_outputs->SetFile(midi_file.get());
  file_player->SetTimerPeriod(1);
  file_player->SetTimerResolution(4);
  file_player->boost_priority = false;
  file_player->SetOutputs(track_outputs.get());
  file_player->on_stop = [this](MidiPlayer*) { OnPlayerStop(); };
  movie_bridge->on_command = [this](const QString& command, const QString& args) {
    OnMovieCommand(command, args);
  };
  movie_bridge->on_relayed_command = [this](const QString& command, const QString& args,
                                            const QString& origin) {
    OnRelayedMovieCommand(command, args, origin);
  };
  // A command that has to wait behind a modal box or a download still shows the movie is alive.
  movie_bridge->on_command_waiting = [this] { last_command_tick_ = ticks_(); };

  splash_timer->setInterval(10);
  connect(splash_timer, &QTimer::timeout, this,
          [this] { ErrorLog::Guard([this] { AdvanceSplash(); }); });
  playback_report_timer->setInterval(500);
  connect(playback_report_timer, &QTimer::timeout, this,
          [this] { ErrorLog::Guard([this] { ReportPlaybackPosition(); }); });
  controller_report_timer->setInterval(30);
  connect(controller_report_timer, &QTimer::timeout, this,
          [this] { ErrorLog::Guard([this] { ReportControllers(); }); });
  save_dialog_raise_timer->setInterval(200);
  connect(save_dialog_raise_timer, &QTimer::timeout, this,
          [this] { ErrorLog::Guard([this] { KeepSaveDialogInFront(); }); });
  watchdog_timer->setInterval(kWatchdogPeriodMs);
  connect(watchdog_timer, &QTimer::timeout, this,
          [this] { ErrorLog::Guard([this] { CheckWatchdog(); }); });

  if (!options_.settings_path.isEmpty())
    ErrorLog::Guard([this] { settings.Load(options_.settings_path); });
  ErrorLog::Guard([this] { output_port->SetPortId(settings.midi_output_port_id); });
  track_outputs->default_output_port = settings.default_output_port;
  origin_access.SetAllowed(settings.allowed_origins);
  ErrorLog::Guard([this] { StartUp(); });
  splash_timer->start();
  controller_report_timer->start();
  watchdog_timer->start();
}

MainWindow::~MainWindow() {
  ErrorLog::Guard([this] { SaveSettings(); });
  // Stop the movie before the ports go: no command may reach a half-destroyed window.
  movie_bridge->on_command = nullptr;
  movie_bridge->on_relayed_command = nullptr;
  movie_bridge->on_command_waiting = nullptr;
  // The input callbacks use the relay queue, the latches, the sequence and the output port, all
  // destroyed after this body: closing the input waits for a callback still running.
  input.reset();
  // The players send to the port and start timed notes; the timed notes send to the port. Each
  // player's destructor stops and joins its thread (stopped, it ends within one item), and its
  // reports posted meanwhile are dropped with this window.
  sequence_player_.reset();
  stopped_players_.clear();
  notes_->Shutdown();
}

void MainWindow::StartUp() {
  last_command_tick_ = ticks_();
  record_start_tick_ = 0;
  recording_ = false;
  direct_input_mode_ = 0;
  loop_back_ = false;
  controller_values_.fill(0);
  controller_channels_.fill(16);
  pitch_bend_value_ = 0;
  pitch_bend_channel_ = 16;
  OpenOutputDevice();
  for (int port = 0; port < MidiInput::kPortCount; ++port) input->SetPortEnabled(port, true);
  movie_bridge->LoadMovie(0, MoviePath(options_.executable_path));
  movie_bridge->SetVariable(QStringLiteral("version"), QString::number(kBuildNumber));
  // Headless platforms cannot shape windows and say so on stderr; there is nothing to see anyway.
  if (QGuiApplication::platformName() != QLatin1String("offscreen"))
    setMask(QRegion(RoundedOutline(QRectF(0, 0, width(), height())).toFillPolygon().toPolygon()));
}

void MainWindow::OpenOutputDevice() {
  // The failure to open the current device, or nothing when it opened.
  const auto open = [this]() -> std::optional<std::string> {
    try {
      output_port->SetActive(true);
      return std::nullopt;
    } catch (const MidiOutputPortError& error) {
      return "MIDI output device " + std::to_string(output_port->PortId()) + ": " + error.what();
    }
  };
  const int32_t saved = output_port->PortId();
  const std::optional<std::string> failure = open();
  if (!failure) return;
  if (saved == 0) {
    ErrorLog::Append(*failure);
    return;
  }
  ErrorLog::Append(*failure + "; device 0 plays instead until it is back");
  unavailable_output_port_id_ = saved;
  output_port->SetPortId(0);
  if (const std::optional<std::string> fallback_failure = open())
    ErrorLog::Append(*fallback_failure);
}

void MainWindow::CloseOutputDevice() {
  output_port->SetActive(false);
}

void MainWindow::ChooseOutputDevice(int32_t port_id) {
  // The user's choice replaces a saved device that was missing at start-up, whether or not the
  // new one opens: otherwise the missing one would be saved again over it.
  unavailable_output_port_id_.reset();
  output_port->SetPortId(port_id);
  track_outputs->default_output_port = port_id;
  // Kept at once, so that a crash later does not lose the choice; a settings file that cannot
  // be written is logged and the choice still holds for this run.
  ErrorLog::Guard([this] { SaveSettings(); });
}

void MainWindow::SaveSettings() {
  if (options_.settings_path.isEmpty()) return;
  const int32_t port_id = output_port->PortId();
  settings.midi_output_port_id =
      unavailable_output_port_id_ && port_id == 0 ? *unavailable_output_port_id_ : port_id;
  settings.default_output_port = track_outputs->default_output_port;
  settings.allowed_origins = origin_access.Allowed();
  settings.Save(options_.settings_path);
}

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kFrameColour, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(RoundedOutline(QRectF(0.5, 0.5, width() - 1, height() - 1)));
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) ErrorLog::Guard([this] { ShowDebugCommand({}); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
  ErrorLog::Guard([this] { CloseOutputDevice(); });
  event->accept();
  terminate();
}

void MainWindow::AdvanceSplash() {
  splash_progress->setValue(splash_progress->value() + 1);
  if (splash_progress->value() >= 100) {
    splash_timer->stop();
    hide();
  }
}

void MainWindow::CheckWatchdog() {
  // A download blocks its command, as the system's own download service would; the movie's
  // silence meanwhile is not the movie's.
  if (downloading_) return;
  if (platform::TicksBetween(last_command_tick_, ticks_()) > kWatchdogSilenceMs) terminate();
}

void MainWindow::OnMovieCommand(const QString& command, const QString& args) {
  last_command_tick_ = ticks_();
  EchoCommand(command + QStringLiteral(" : ") + args);
  // Texts the program keeps are 8-bit, UTF-8 here.
  RunCommand(command, args.toStdString());
}

void MainWindow::RunCommand(const QString& command, const std::string& args) {
  for (const Command& known : kCommands)
    if (command == QLatin1String(known.name) && known.run != nullptr) (this->*known.run)(args);
}

void MainWindow::EchoCommand(const QString& line) {
  if (debug_ != nullptr && debug_->isVisible()) debug_->AddLine(line);
}

void MainWindow::SetDomainCommand(const std::string& args) {
  if (!updating_) domain_ = args;
}

void MainWindow::QuitCommand(const std::string&) {
  if (updating_) return;
  StopSequencePlayer();
  terminate();
}

void MainWindow::ShowDebugCommand(const std::string&) {
  if (debug_ == nullptr) return;
  debug_->show();
  debug_->raise();
  debug_->activateWindow();
}

void MainWindow::AboutCommand(const std::string&) {
  if (show_about) show_about();
}

void MainWindow::ConfigCommand(const std::string&) {
  if (show_configuration) show_configuration();
}

void MainWindow::AlertCommand(const std::string& args) {
  show_alert(QString::fromStdString(args));
}

void MainWindow::SetBaseURLCommand(const std::string& args) {
  base_url_ = args;
}

void MainWindow::AllNotesOffCommand(const std::string&) {
  StopFilePlayback();
  // Without waiting: the player ends on its own and reports its end.
  if (MidiSequencePlayer* player = RunningSequencePlayer()) player->Stop();
  output_port->AllNotesOff();
}

// All fields are converted, then checked in field order, before anything is sent: a bad field
// sends nothing, and the first bad one is reported.
void MainWindow::NoteOnCommand(const std::string& args) {
  const auto [channel, note, velocity] = IntFields<3>(args);
  const CheckedNote checked = CheckNote("noteOn", channel, note, velocity);
  output_port->NoteOn(checked.channel, checked.note, checked.velocity);
}

void MainWindow::NoteOffCommand(const std::string& args) {
  const auto [channel, note, velocity] = IntFields<3>(args);
  const CheckedNote checked = CheckNote("noteOff", channel, note, velocity);
  output_port->NoteOff(checked.channel, checked.note, checked.velocity);
}

// A note that releases itself after its duration. The duration is an unsigned count of
// milliseconds: "-1" is 4294967295, a note that only an all-notes-off or the program's end
// releases, and other negative values are just as long waits.
void MainWindow::NoteCommand(const std::string& args) {
  const auto [channel, note, velocity, duration] = IntFields<4>(args);
  const CheckedNote checked = CheckNote("note", channel, note, velocity);
  notes_->Play(checked.channel, checked.note, checked.velocity, static_cast<uint32_t>(duration));
}

void MainWindow::ChangePatchCommand(const std::string& args) {
  // The port does not use the bank, so it is not checked either.
  const auto [bank, patch, channel] = IntFields<3>(args);
  constexpr char kName[] = "changePatch";
  const uint8_t checked_patch = DataByte(kName, "patch", patch);
  output_port->PatchChange(Byte(bank), checked_patch, Channel(kName, channel));
}

void MainWindow::ChangeControllerCommand(const std::string& args) {
  const auto [controller, channel, value] = IntFields<3>(args);
  constexpr char kName[] = "changeController";
  const uint8_t checked_controller = DataByte(kName, "controller", controller);
  const uint8_t checked_channel = Channel(kName, channel);
  output_port->OutEvent(
      EventData(Byte(0xB0 | checked_channel), checked_controller, DataByte(kName, "value", value)));
}

void MainWindow::ChangePitchShiftCommand(const std::string& args) {
  // The first data byte repeats the channel; only two fields are used.
  const auto [channel, value] = IntFields<2>(args);
  constexpr char kName[] = "changePitchShift";
  const uint8_t checked_channel = Channel(kName, channel);
  output_port->OutEvent(
      EventData(Byte(0xE0 | checked_channel), checked_channel, DataByte(kName, "value", value)));
}

void MainWindow::UpdateCommand(const std::string&) {
  updating_ = true;
  movie_bridge->LoadMovie(0, QStringLiteral("about:blank"));
  if (show_updater) show_updater();
}

}  // namespace tremolynx
