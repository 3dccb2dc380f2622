#include "windows/form5.h"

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
#include "host/form1.h"
#include "platform/midi_registry.h"
#include "platform/tick_count.h"
#include "ports/midi_input.h"
#include "ports/midi_output_port.h"
#include "windows/shape.h"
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

TForm5::TForm5(TForm1& form1, QWidget* parent)
    : QDialog(parent),
      Label1(new QLabel(QStringLiteral("Midi output port :"), this)),
      ComboBox1(new QComboBox(this)),
      SpeedButton1(new QToolButton(this)),
      Label2(new QLabel(QStringLiteral("Midi input port :"), this)),
      ComboBox2(new QComboBox(this)),
      Shape1(new TShape(this)),
      CheckBox1(new QCheckBox(QStringLiteral("Midi input from all ports"), this)),
      Button1(new QPushButton(QStringLiteral("Ok"), this)),
      Timer1(new QTimer(this)),
      FForm1(form1) {
  Sleep = [](uint32_t milliseconds) { platform::SleepMs(milliseconds); };
  SetDialogFrame(*this, QStringLiteral("Configuration"), QSize(316, 167));

  const int comboHeight = ComboBox1->sizeHint().height();
  Label1->setGeometry(16, 12, 260, 16);
  ComboBox1->setGeometry(16, 30, 253, comboHeight);
  SpeedButton1->setGeometry(275, 30 + (comboHeight - 25) / 2, 25, 25);
  SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  SpeedButton1->setToolTip(QStringLiteral("Test melody"));
  SpeedButton1->setAutoRaise(true);
  Label2->setGeometry(16, 62, 260, 16);
  Label2->setEnabled(false);
  ComboBox2->setGeometry(16, 80, 253, comboHeight);
  ComboBox2->setEnabled(false);
  Shape1->setGeometry(275, 80 + (comboHeight - 9) / 2, 9, 9);
  Shape1->SetBrushColor(kLampIdle);
  CheckBox1->setGeometry(16, 110, 260, 20);
  CheckBox1->setChecked(true);
  CheckBox1->setEnabled(false);
  Button1->setGeometry(225, 132, 75, 25);
  Button1->setDefault(true);
  Timer1->setInterval(kLampMs);

  connect(Button1, &QPushButton::clicked, this,
          [this] { TErrorLog::Guard([this] { Button1Click(); }); });
  connect(SpeedButton1, &QToolButton::clicked, this,
          [this] { TErrorLog::Guard([this] { SpeedButton1Click(); }); });
  connect(Timer1, &QTimer::timeout, this, [this] { TErrorLog::Guard([this] { Timer1Timer(); }); });
  // Only what the user does, not a selection made here.
  connect(ComboBox2, &QComboBox::activated, this,
          [this] { TErrorLog::Guard([this] { ComboBox2Change(); }); });

  FormCreate();
}

void TForm5::FormCreate() {
  FillDeviceList(*ComboBox1, platform::MidiRegistry::OutputCount(),
                 &platform::MidiRegistry::OutputName);
  // The input devices, which the label and the selection of FormShow mean.
  FillDeviceList(*ComboBox2, platform::MidiRegistry::InputCount(),
                 &platform::MidiRegistry::InputName);
}

void TForm5::Execute() {
  ShowWithoutWaiting(*this);
}

void TForm5::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous events come from the window system (a restore), not from a showing of ours.
  if (!event->spontaneous()) TErrorLog::Guard([this] { FormShow(); });
}

void TForm5::FormShow() {
  // -1 (the mapper) selects nothing.
  SelectPosition(*ComboBox1, FForm1.MidiOutputPort1->PortId());
  int highestOpen = -1;
  for (int port = 0; port < TMidiInput::kPortCount; ++port)
    if (FForm1.MidiInput1->IsPortOpen(port)) highestOpen = port;
  SelectPosition(*ComboBox2, highestOpen);
  ComboBox1->setFocus();
}

void TForm5::Button1Click() {
  // Raises when the device cannot be opened: the dialog then stays open.
  FForm1.ChooseOutputDevice(ComboBox1->currentIndex());
  hide();
}

void TForm5::SpeedButton1Click() {
  TMidiOutputPort& port = *FForm1.MidiOutputPort1;
  const int32_t remembered = port.PortId();
  // Raises when the device cannot be opened: nothing is played and the port stays there.
  port.SetPortId(ComboBox1->currentIndex());
  port.PatchChange(0, 10, kMelodyChannel);
  for (const MelodyStep& step : kMelody) {
    for (uint8_t note : step.Notes) port.NoteOn(kMelodyChannel, note, step.Velocity);
    Sleep(step.WaitMs);
    for (uint8_t note : step.Notes) port.NoteOff(kMelodyChannel, note, step.Velocity);
  }
  port.SetPortId(remembered);
  port.PatchChange(0, 0, kMelodyChannel);
}

void TForm5::InputActivity() {
  if (!isVisible()) return;
  Shape1->SetBrushColor(kLampLit);
  // Never restarted: the lamp goes dark at the next tick, however dense the input.
  if (!Timer1->isActive()) Timer1->start();
}

void TForm5::Timer1Timer() {
  Shape1->SetBrushColor(kLampIdle);
}

void TForm5::ComboBox2Change() {
  const int chosen = ComboBox2->currentIndex();
  for (int port = 0; port < TMidiInput::kPortCount; ++port)
    FForm1.MidiInput1->SetPortEnabled(port, port == chosen);
}

}  // namespace tremolynx
