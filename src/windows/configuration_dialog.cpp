#include "windows/configuration_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <initializer_list>

#include "host/error_log.h"
#include "host/main_window.h"
#include "platform/midi_registry.h"
#include "platform/tick_count.h"
#include "ports/midi_input.h"
#include "ports/midi_output_port.h"
#include "windows/lamp.h"
#include "windows/window_placement.h"

namespace tremolynx {

namespace {

constexpr uint8_t kMelodyChannel = 15;

// One step of the test melody: its notes go on together, wait, and go off in the same order with
// the same velocity. No notes: only the wait.
struct MelodyStep {
  std::initializer_list<uint8_t> Notes;
  uint8_t Velocity;
  uint32_t WaitMs;
};

const MelodyStep kMelody[] = {
    {{60}, 100, 100},
    {{63}, 100, 100},
    {{68}, 100, 100},
    {{72}, 100, 150},
    {{}, 0, 500},
    {{60, 64, 67, 72}, 100, 1000},
    {{48}, 127, 100},
};

void FillDeviceList(QComboBox& list, int count, std::string (*name)(int device)) {
  list.clear();
  for (int device = 0; device < count; ++device)
    list.addItem(QString::fromStdString(name(device)));
}

// The entry at `position`, or no selection when there is no such entry.
void SelectPosition(QComboBox& list, int position) {
  list.setCurrentIndex(position >= 0 && position < list.count() ? position : -1);
}

}  // namespace

ConfigurationDialog::ConfigurationDialog(MainWindow& main_window, QWidget* parent)
    : QDialog(parent),
      outputLabel(new QLabel(QStringLiteral("Midi output port :"), this)),
      outputDevices(new QComboBox(this)),
      testMelodyButton(new QToolButton(this)),
      inputLabel(new QLabel(QStringLiteral("Midi input port :"), this)),
      inputDevices(new QComboBox(this)),
      inputLamp(new Lamp(this)),
      allInputsBox(new QCheckBox(QStringLiteral("Midi input from all ports"), this)),
      okButton(new QPushButton(QStringLiteral("Ok"), this)),
      lampTimer(new QTimer(this)),
      mainWindow_(main_window) {
  Sleep = [](uint32_t milliseconds) { platform::SleepMs(milliseconds); };
  SetDialogFrame(*this, QStringLiteral("Configuration"), QSize(316, 167));

  const int comboHeight = outputDevices->sizeHint().height();
  outputLabel->setGeometry(16, 12, 260, 16);
  outputDevices->setGeometry(16, 30, 253, comboHeight);
  testMelodyButton->setGeometry(275, 30 + (comboHeight - 25) / 2, 25, 25);
  testMelodyButton->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  testMelodyButton->setToolTip(QStringLiteral("Test melody"));
  testMelodyButton->setAutoRaise(true);
  inputLabel->setGeometry(16, 62, 260, 16);
  inputLabel->setEnabled(false);
  inputDevices->setGeometry(16, 80, 253, comboHeight);
  inputDevices->setEnabled(false);
  inputLamp->setGeometry(275, 80 + (comboHeight - 9) / 2, 9, 9);
  inputLamp->SetBrushColor(kLampIdle);
  allInputsBox->setGeometry(16, 110, 260, 20);
  allInputsBox->setChecked(true);
  allInputsBox->setEnabled(false);
  okButton->setGeometry(225, 132, 75, 25);
  okButton->setDefault(true);
  lampTimer->setInterval(kLampMs);

  connect(okButton, &QPushButton::clicked, this,
          [this] { ErrorLog::Guard([this] { AcceptOutputDevice(); }); });
  connect(testMelodyButton, &QToolButton::clicked, this,
          [this] { ErrorLog::Guard([this] { PlayTestMelody(); }); });
  connect(lampTimer, &QTimer::timeout, this, [this] { ErrorLog::Guard([this] { DimLamp(); }); });
  // Only what the user does, not a selection made here.
  connect(inputDevices, &QComboBox::activated, this,
          [this] { ErrorLog::Guard([this] { ChooseInputDevice(); }); });

  FillDeviceLists();
}

void ConfigurationDialog::FillDeviceLists() {
  FillDeviceList(*outputDevices, platform::MidiRegistry::OutputCount(),
                 &platform::MidiRegistry::OutputName);
  // The input devices, which the label and the selection of SelectCurrentDevices mean.
  FillDeviceList(*inputDevices, platform::MidiRegistry::InputCount(),
                 &platform::MidiRegistry::InputName);
}

void ConfigurationDialog::Execute() {
  ShowWithoutWaiting(*this);
}

void ConfigurationDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous events come from the window system (a restore), not from a showing of ours.
  if (!event->spontaneous()) ErrorLog::Guard([this] { SelectCurrentDevices(); });
}

void ConfigurationDialog::SelectCurrentDevices() {
  // -1 (the mapper) selects nothing.
  SelectPosition(*outputDevices, mainWindow_.outputPort->PortId());
  int highestOpen = -1;
  for (int port = 0; port < MidiInput::kPortCount; ++port)
    if (mainWindow_.input->IsPortOpen(port)) highestOpen = port;
  SelectPosition(*inputDevices, highestOpen);
  outputDevices->setFocus();
}

void ConfigurationDialog::AcceptOutputDevice() {
  // Raises when the device cannot be opened: the dialog then stays open.
  mainWindow_.ChooseOutputDevice(outputDevices->currentIndex());
  hide();
}

void ConfigurationDialog::PlayTestMelody() {
  MidiOutputPort& port = *mainWindow_.outputPort;
  const int32_t remembered = port.PortId();
  // Raises when the device cannot be opened: nothing is played and the port stays there.
  port.SetPortId(outputDevices->currentIndex());
  port.PatchChange(0, 10, kMelodyChannel);
  for (const MelodyStep& step : kMelody) {
    for (uint8_t note : step.Notes) port.NoteOn(kMelodyChannel, note, step.Velocity);
    Sleep(step.WaitMs);
    for (uint8_t note : step.Notes) port.NoteOff(kMelodyChannel, note, step.Velocity);
  }
  port.SetPortId(remembered);
  port.PatchChange(0, 0, kMelodyChannel);
}

void ConfigurationDialog::InputActivity() {
  if (!isVisible()) return;
  inputLamp->SetBrushColor(kLampLit);
  // Never restarted: the lamp goes dark at the next tick, however dense the input.
  if (!lampTimer->isActive()) lampTimer->start();
}

void ConfigurationDialog::DimLamp() {
  inputLamp->SetBrushColor(kLampIdle);
}

void ConfigurationDialog::ChooseInputDevice() {
  const int chosen = inputDevices->currentIndex();
  for (int port = 0; port < MidiInput::kPortCount; ++port)
    mainWindow_.input->SetPortEnabled(port, port == chosen);
}

}  // namespace tremolynx
