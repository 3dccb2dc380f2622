#include "host/form1.h"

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
#include "host/paths.h"
#include "host/shockwave_flash.h"
#include "midi/midi_data.h"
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
  uint8_t Channel, Note, Velocity;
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
const TForm1::Command TForm1::kCommands[] = {
    {"setDomain", &TForm1::SetDomainCommand},
    {"requestAccess", &TForm1::RequestAccessCommand},
    {"Quit", &TForm1::QuitCommand},
    {"showDebug", &TForm1::ShowDebugCommand},
    {"playSequence", &TForm1::PlaySequenceCommand},
    {"recordSequence", &TForm1::RecordSequenceCommand},
    {"stopRecordSequence", &TForm1::StopRecordSequenceCommand},
    {"saveSequence", &TForm1::SaveSequenceCommand},
    {"stopSequence", &TForm1::StopSequenceCommand},
    {"alert", &TForm1::AlertCommand},
    {"setBaseURL", &TForm1::SetBaseURLCommand},
    {"allNotesOff", &TForm1::AllNotesOffCommand},
    {"noteOn", &TForm1::NoteOnCommand},
    {"noteOff", &TForm1::NoteOffCommand},
    {"changePatch", &TForm1::ChangePatchCommand},
    {"changeController", &TForm1::ChangeControllerCommand},
    {"changePitchShift", &TForm1::ChangePitchShiftCommand},
    {"note", &TForm1::NoteCommand},
    {"loadMidiFile", &TForm1::LoadMidiFileCommand},
    {"loadAndPlayMidiFile", &TForm1::LoadAndPlayMidiFileCommand},
    {"playMidiFile", &TForm1::PlayMidiFileCommand},
    {"pauseMidiFile", &TForm1::PauseMidiFileCommand},
    {"seekMidiFile", &TForm1::SeekMidiFileCommand},
    {"stopMidiFile", &TForm1::StopMidiFileCommand},
    {"startDirectMidiInput", &TForm1::StartDirectMidiInputCommand},
    {"stopDirectMidiInput", &TForm1::StopDirectMidiInputCommand},
    {"directMidiInputLoopBack", &TForm1::DirectMidiInputLoopBackCommand},
    {"about", &TForm1::AboutCommand},
    {"config", &TForm1::ConfigCommand},
    {"update", &TForm1::UpdateCommand},
};

TForm1::TForm1(Options options, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      ShockwaveFlash1(new TShockwaveFlash(options.BridgePort, this)),
      MidiOutputPort1(std::make_unique<TMidiOutputPort>()),
      MidiInput1(std::make_unique<TMidiInput>()),
      MidiData1(std::make_unique<TMidiData>()),
      TrackOutputs1(std::make_unique<TTrackOutputs>()),
      MidiPlayer1(std::make_unique<TMidiPlayer>(
          options.Timers != nullptr ? *options.Timers : platform::SystemTimers())),
      Image1(new QLabel(this)),
      ProgressBar1(new QProgressBar(this)),
      Timer1(new QTimer(this)),
      Timer2(new QTimer(this)),
      Timer3(new QTimer(this)),
      Timer4(new QTimer(this)),
      Timer5(new QTimer(this)),
      FOptions(std::move(options)),
      FDownloader(FOptions.CacheFolder.isEmpty() ? TDownloader::DefaultCacheFolder()
                                                 : FOptions.CacheFolder),
      FTicks(FOptions.Ticks ? FOptions.Ticks : &platform::TickCount),
      FRelay(this, [this](const TRelayedInput& message) { RelayInput(message); }),
      FNotes(std::make_unique<TTimedNoteScheduler>(*MidiOutputPort1)) {
  ShowAlert = [](const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tremolynx"), text, QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
  };
  Terminate = [] { QCoreApplication::quit(); };
  AskSaveFileName = [this] { return SaveDialog1(); };
  AskAccess = [](const QString& origin) {
    TErrorLog::Append(("No one could be asked whether " + origin +
                       " may use the MIDI devices; it is denied")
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

  Image1->setPixmap(QPixmap(QStringLiteral(":/tremolynx/logo.png")));
  Image1->move(40, 16);
  Image1->adjustSize();
  ProgressBar1->setGeometry(24, 72, 217, 17);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);

  MidiInput1->SetStepMode(true);
  MidiInput1->OnStepData = [this](const TEventData& data) { MidiInput1StepData(data); };
  MidiData1->SetPPQN(180);
  TrackOutputs1->SetMidiData(MidiData1.get());
  MidiPlayer1->SetTimerPeriod(1);
  MidiPlayer1->SetTimerResolution(4);
  MidiPlayer1->BoostPriority = false;
  MidiPlayer1->SetTrackOutputs(TrackOutputs1.get());
  MidiPlayer1->OnStop = [this](TMidiPlayer*) { MidiPlayer1Stop(); };
  ShockwaveFlash1->OnFSCommand = [this](const QString& command, const QString& args) {
    ShockwaveFlash1FSCommand(command, args);
  };
  ShockwaveFlash1->OnRelayedFSCommand = [this](const QString& command, const QString& args,
                                               const QString& origin) {
    ShockwaveFlash1RelayedFSCommand(command, args, origin);
  };
  // A command that has to wait behind a modal box or a download still shows the movie is alive.
  ShockwaveFlash1->OnCommandWaiting = [this] { FLastCommandTick = FTicks(); };

  Timer1->setInterval(10);
  connect(Timer1, &QTimer::timeout, this, [this] { TErrorLog::Guard([this] { Timer1Timer(); }); });
  Timer2->setInterval(500);
  connect(Timer2, &QTimer::timeout, this, [this] { TErrorLog::Guard([this] { Timer2Timer(); }); });
  Timer3->setInterval(30);
  connect(Timer3, &QTimer::timeout, this, [this] { TErrorLog::Guard([this] { Timer3Timer(); }); });
  Timer4->setInterval(200);
  connect(Timer4, &QTimer::timeout, this, [this] { TErrorLog::Guard([this] { Timer4Timer(); }); });
  Timer5->setInterval(kWatchdogPeriodMs);
  connect(Timer5, &QTimer::timeout, this, [this] { TErrorLog::Guard([this] { Timer5Timer(); }); });

  if (!FOptions.SettingsPath.isEmpty())
    TErrorLog::Guard([this] { Settings.Load(FOptions.SettingsPath); });
  TErrorLog::Guard([this] { MidiOutputPort1->SetPortId(Settings.MidiOutputPortId); });
  TrackOutputs1->DefaultOutputPort = Settings.DefaultOutputPort;
  OriginAccess.SetAllowed(Settings.AllowedOrigins);
  TErrorLog::Guard([this] { FormCreate(); });
  Timer1->start();
  Timer3->start();
  Timer5->start();
}

TForm1::~TForm1() {
  TErrorLog::Guard([this] { SaveSettings(); });
  // Stop the movie before the ports go: no command may reach a half-destroyed window.
  ShockwaveFlash1->OnFSCommand = nullptr;
  ShockwaveFlash1->OnRelayedFSCommand = nullptr;
  ShockwaveFlash1->OnCommandWaiting = nullptr;
  // The input callbacks use the relay queue, the latches, the sequence and the output port, all
  // destroyed after this body: closing the input waits for a callback still running.
  MidiInput1.reset();
  // The players send to the port and start timed notes; the timed notes send to the port. Each
  // player's destructor stops and joins its thread (stopped, it ends within one item), and its
  // reports posted meanwhile are dropped with this window.
  FSequencePlayer.reset();
  FStoppedPlayers.clear();
  FNotes->Shutdown();
}

void TForm1::FormCreate() {
  FLastCommandTick = FTicks();
  FRecordStartTick = 0;
  FRecording = false;
  FDirectInputMode = 0;
  FLoopBack = false;
  FControllerValues.fill(0);
  FControllerChannels.fill(16);
  FPitchBendValue = 0;
  FPitchBendChannel = 16;
  OpenOutputDevice();
  for (int port = 0; port < TMidiInput::kPortCount; ++port) MidiInput1->SetPortEnabled(port, true);
  ShockwaveFlash1->LoadMovie(0, MoviePath(FOptions.ExecutablePath));
  ShockwaveFlash1->SetVariable(QStringLiteral("version"), QString::number(BuildNumber));
  // Headless platforms cannot shape windows and say so on stderr; there is nothing to see anyway.
  if (QGuiApplication::platformName() != QLatin1String("offscreen"))
    setMask(QRegion(RoundedOutline(QRectF(0, 0, width(), height())).toFillPolygon().toPolygon()));
}

void TForm1::OpenOutputDevice() {
  // The failure to open the current device, or nothing when it opened.
  const auto open = [this]() -> std::optional<std::string> {
    try {
      MidiOutputPort1->SetActive(true);
      return std::nullopt;
    } catch (const EMidiOutputPort& error) {
      return "MIDI output device " + std::to_string(MidiOutputPort1->PortId()) + ": " +
             error.what();
    }
  };
  const int32_t saved = MidiOutputPort1->PortId();
  const std::optional<std::string> failure = open();
  if (!failure) return;
  if (saved == 0) {
    TErrorLog::Append(*failure);
    return;
  }
  TErrorLog::Append(*failure + "; device 0 plays instead until it is back");
  FUnavailableOutputPortId = saved;
  MidiOutputPort1->SetPortId(0);
  if (const std::optional<std::string> fallbackFailure = open())
    TErrorLog::Append(*fallbackFailure);
}

void TForm1::FormClose() {
  MidiOutputPort1->SetActive(false);
}

void TForm1::ChooseOutputDevice(int32_t portId) {
  // The user's choice replaces a saved device that was missing at start-up, whether or not the
  // new one opens: otherwise the missing one would be saved again over it.
  FUnavailableOutputPortId.reset();
  MidiOutputPort1->SetPortId(portId);
  TrackOutputs1->DefaultOutputPort = portId;
  // Kept at once, so that a crash later does not lose the choice; a settings file that cannot
  // be written is logged and the choice still holds for this run.
  TErrorLog::Guard([this] { SaveSettings(); });
}

void TForm1::SaveSettings() {
  if (FOptions.SettingsPath.isEmpty()) return;
  const int32_t portId = MidiOutputPort1->PortId();
  Settings.MidiOutputPortId =
      FUnavailableOutputPortId && portId == 0 ? *FUnavailableOutputPortId : portId;
  Settings.DefaultOutputPort = TrackOutputs1->DefaultOutputPort;
  Settings.AllowedOrigins = OriginAccess.Allowed();
  Settings.Save(FOptions.SettingsPath);
}

void TForm1::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kFrameColour, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(RoundedOutline(QRectF(0.5, 0.5, width() - 1, height() - 1)));
}

void TForm1::mousePressEvent(QMouseEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) TErrorLog::Guard([this] { ShowDebugCommand({}); });
}

void TForm1::closeEvent(QCloseEvent* event) {
  TErrorLog::Guard([this] { FormClose(); });
  event->accept();
  Terminate();
}

void TForm1::Timer1Timer() {
  ProgressBar1->setValue(ProgressBar1->value() + 1);
  if (ProgressBar1->value() >= 100) {
    Timer1->stop();
    hide();
  }
}

void TForm1::Timer5Timer() {
  // A download blocks its command, as the system's own download service would; the movie's
  // silence meanwhile is not the movie's.
  if (FDownloading) return;
  if (platform::TicksBetween(FLastCommandTick, FTicks()) > kWatchdogSilenceMs) Terminate();
}

void TForm1::ShockwaveFlash1FSCommand(const QString& command, const QString& args) {
  FLastCommandTick = FTicks();
  EchoCommand(command + QStringLiteral(" : ") + args);
  // Texts the program keeps are 8-bit, UTF-8 here.
  RunCommand(command, args.toStdString());
}

void TForm1::RunCommand(const QString& command, const std::string& args) {
  for (const Command& known : kCommands)
    if (command == QLatin1String(known.Name) && known.Run != nullptr) (this->*known.Run)(args);
}

void TForm1::EchoCommand(const QString& line) {
  if (FDebug != nullptr && FDebug->isVisible()) FDebug->AddLine(line);
}

void TForm1::SetDomainCommand(const std::string& args) {
  if (!FUpdating) FDomain = args;
}

void TForm1::QuitCommand(const std::string&) {
  if (FUpdating) return;
  StopSequencePlayer();
  Terminate();
}

void TForm1::ShowDebugCommand(const std::string&) {
  if (FDebug == nullptr) return;
  FDebug->show();
  FDebug->raise();
  FDebug->activateWindow();
}

void TForm1::AboutCommand(const std::string&) {
  if (ShowAbout) ShowAbout();
}

void TForm1::ConfigCommand(const std::string&) {
  if (ShowConfiguration) ShowConfiguration();
}

void TForm1::AlertCommand(const std::string& args) {
  ShowAlert(QString::fromStdString(args));
}

void TForm1::SetBaseURLCommand(const std::string& args) {
  FBaseURL = args;
}

void TForm1::AllNotesOffCommand(const std::string&) {
  StopFilePlayback();
  // Without waiting: the player ends on its own and reports its end.
  if (TMidiSequencePlayer* player = RunningSequencePlayer()) player->Stop();
  MidiOutputPort1->AllNotesOff();
}

// All fields are converted, then checked in field order, before anything is sent: a bad field
// sends nothing, and the first bad one is reported.
void TForm1::NoteOnCommand(const std::string& args) {
  const auto [channel, note, velocity] = IntFields<3>(args);
  const CheckedNote checked = CheckNote("noteOn", channel, note, velocity);
  MidiOutputPort1->NoteOn(checked.Channel, checked.Note, checked.Velocity);
}

void TForm1::NoteOffCommand(const std::string& args) {
  const auto [channel, note, velocity] = IntFields<3>(args);
  const CheckedNote checked = CheckNote("noteOff", channel, note, velocity);
  MidiOutputPort1->NoteOff(checked.Channel, checked.Note, checked.Velocity);
}

// A note that releases itself after its duration. The duration is an unsigned count of
// milliseconds: "-1" is 4294967295, a note that only an all-notes-off or the program's end
// releases, and other negative values are just as long waits.
void TForm1::NoteCommand(const std::string& args) {
  const auto [channel, note, velocity, duration] = IntFields<4>(args);
  const CheckedNote checked = CheckNote("note", channel, note, velocity);
  FNotes->Play(checked.Channel, checked.Note, checked.Velocity, static_cast<uint32_t>(duration));
}

void TForm1::ChangePatchCommand(const std::string& args) {
  // The port does not use the bank, so it is not checked either.
  const auto [bank, patch, channel] = IntFields<3>(args);
  constexpr char kName[] = "changePatch";
  const uint8_t checkedPatch = DataByte(kName, "patch", patch);
  MidiOutputPort1->PatchChange(Byte(bank), checkedPatch, Channel(kName, channel));
}

void TForm1::ChangeControllerCommand(const std::string& args) {
  const auto [controller, channel, value] = IntFields<3>(args);
  constexpr char kName[] = "changeController";
  const uint8_t checkedController = DataByte(kName, "controller", controller);
  const uint8_t checkedChannel = Channel(kName, channel);
  MidiOutputPort1->OutEvent(
      TEventData(Byte(0xB0 | checkedChannel), checkedController, DataByte(kName, "value", value)));
}

void TForm1::ChangePitchShiftCommand(const std::string& args) {
  // The first data byte repeats the channel; only two fields are used.
  const auto [channel, value] = IntFields<2>(args);
  constexpr char kName[] = "changePitchShift";
  const uint8_t checkedChannel = Channel(kName, channel);
  MidiOutputPort1->OutEvent(
      TEventData(Byte(0xE0 | checkedChannel), checkedChannel, DataByte(kName, "value", value)));
}

void TForm1::UpdateCommand(const std::string&) {
  FUpdating = true;
  ShockwaveFlash1->LoadMovie(0, QStringLiteral("about:blank"));
  if (ShowUpdater) ShowUpdater();
}

}  // namespace tremolynx
