#include "windows/configuration_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMargins>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <initializer_list>

#include "host/base/error_log.h"
#include "host/devices/device_choice.h"
#include "host/sites/allowed_site_list.h"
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
  std::initializer_list<uint8_t> notes;
  uint8_t velocity;
  uint32_t wait_ms;
};

const MelodyStep kMelody[] = {
    {{60}, 100, 100}, {{63}, 100, 100}, {{68}, 100, 100},
    {{72}, 100, 150}, {{}, 0, 500},     {{60, 64, 67, 72}, 100, 1000},
    {{48}, 127, 100},
};

// The dialog's design at the default font; larger text makes its controls, and the dialog, larger.
// The play button, taller than its list, stands out a pixel above it: the top margin gives it room.
constexpr QMargins kMargins(16, 11, 16, 8);
constexpr int kLabelHeightPx = 16;
constexpr int kCheckBoxHeightPx = 20;
constexpr QSize kSideControlSize(25, 25);
constexpr QSize kLampSize(9, 9);
constexpr QSize kButtonSize(75, 25);
constexpr int kLabelGapPx = 2;  // between a label and what it names
constexpr int kSideGapPx = 6;   // between a list and its side control
constexpr int kGroupGapPx = 8;
constexpr int kButtonGapPx = 6;

void FillDeviceList(QComboBox& list, int count, std::string (*name)(int device)) {
  list.clear();
  for (int device = 0; device < count; ++device) list.addItem(QString::fromStdString(name(device)));
}

// The entry at `position`, or no selection when there is no such entry.
void SelectPosition(QComboBox& list, int position) {
  list.setCurrentIndex(position >= 0 && position < list.count() ? position : -1);
}

}  // namespace

ConfigurationDialog::ConfigurationDialog(DeviceChoice& devices, AllowedSiteList& sites,
                                         QWidget* parent)
    : QDialog(parent),
      devices_(devices),
      sites_(sites),
      output_label_(new QLabel(QStringLiteral("Midi output port :"), this)),
      output_devices_(new QComboBox(this)),
      test_melody_button_(new QToolButton(this)),
      input_label_(new QLabel(QStringLiteral("Midi input port :"), this)),
      input_devices_(new QComboBox(this)),
      input_lamp_(new Lamp(this)),
      all_inputs_box_(new QCheckBox(QStringLiteral("Midi input from all ports"), this)),
      sites_label_(new QLabel(QStringLiteral("Web sites allowed to use Tremolynx :"), this)),
      allowed_sites_(new QListWidget(this)),
      remove_site_button_(new QPushButton(QStringLiteral("Remove"), this)),
      ok_button_(new QPushButton(QStringLiteral("Ok"), this)),
      lamp_timer_(new QTimer(this)) {
  output_label_->setObjectName(QStringLiteral("outputLabel"));
  output_devices_->setObjectName(QStringLiteral("outputDevices"));
  test_melody_button_->setObjectName(QStringLiteral("testMelody"));
  input_label_->setObjectName(QStringLiteral("inputLabel"));
  input_devices_->setObjectName(QStringLiteral("inputDevices"));
  input_lamp_->setObjectName(QStringLiteral("inputLamp"));
  all_inputs_box_->setObjectName(QStringLiteral("allInputs"));
  sites_label_->setObjectName(QStringLiteral("sitesLabel"));
  allowed_sites_->setObjectName(QStringLiteral("allowedSites"));
  remove_site_button_->setObjectName(QStringLiteral("removeSite"));
  ok_button_->setObjectName(QStringLiteral("ok"));
  lamp_timer_->setObjectName(QStringLiteral("lampTimer"));
  sleep_ = [](uint32_t milliseconds) { platform::SleepMs(milliseconds); };

  // A list is as wide as the dialog leaves it: a long device name never widens the dialog.
  for (QComboBox* list : {output_devices_, input_devices_})
    list->setSizePolicy(QSizePolicy::Ignored, list->sizePolicy().verticalPolicy());
  test_melody_button_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  test_melody_button_->setToolTip(QStringLiteral("Test melody"));
  test_melody_button_->setAutoRaise(true);
  test_melody_button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  input_label_->setEnabled(false);
  input_devices_->setEnabled(false);
  input_lamp_->setFixedSize(kLampSize);
  input_lamp_->SetBrushColor(kLampIdle);
  all_inputs_box_->setChecked(true);
  all_inputs_box_->setEnabled(false);
  allowed_sites_->setSelectionMode(QAbstractItemView::SingleSelection);
  remove_site_button_->setToolTip(
      QStringLiteral("The site is asked again the next time it wants to use Tremolynx"));
  remove_site_button_->setAutoDefault(false);
  remove_site_button_->setEnabled(false);
  ok_button_->setDefault(true);

  auto* output_row = new QHBoxLayout;
  output_row->setSpacing(kSideGapPx);
  output_row->addWidget(output_devices_, 1);
  output_row->addWidget(test_melody_button_);
  auto* input_row = new QHBoxLayout;
  input_row->setSpacing(kSideGapPx);
  input_row->addWidget(input_devices_, 1);
  // The lamp stands in the play button's column.
  input_row->addWidget(input_lamp_);
  input_row->addSpacing(kSideControlSize.width() - kLampSize.width());
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(remove_site_button_);
  buttons->addStretch();
  buttons->addWidget(ok_button_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargins);
  layout->setSpacing(0);
  layout->addWidget(output_label_);
  layout->addSpacing(kLabelGapPx);
  layout->addLayout(output_row);
  layout->addSpacing(kGroupGapPx);
  layout->addWidget(input_label_);
  layout->addSpacing(kLabelGapPx);
  layout->addLayout(input_row);
  layout->addSpacing(kGroupGapPx);
  layout->addWidget(all_inputs_box_);
  layout->addSpacing(kGroupGapPx);
  layout->addWidget(sites_label_);
  layout->addSpacing(kLabelGapPx);
  // The list of sites has the height the window leaves it.
  layout->addWidget(allowed_sites_, 1);
  layout->addSpacing(kButtonGapPx);
  layout->addLayout(buttons);
  const QSize label_size(0, kLabelHeightPx);
  SetDialogFrame(*this, QStringLiteral("Configuration"), QSize(316, 267),
                 {{output_label_, label_size},
                  {input_label_, label_size},
                  {sites_label_, label_size},
                  {test_melody_button_, kSideControlSize},
                  {all_inputs_box_, QSize(0, kCheckBoxHeightPx)},
                  {remove_site_button_, kButtonSize},
                  {ok_button_, kButtonSize}});
  lamp_timer_->setInterval(kLampMs);

  connect(ok_button_, &QPushButton::clicked, this,
          [this] { ErrorLog::Guard([this] { AcceptOutputDevice(); }); });
  connect(test_melody_button_, &QToolButton::clicked, this,
          [this] { ErrorLog::Guard([this] { PlayTestMelody(); }); });
  connect(lamp_timer_, &QTimer::timeout, this, [this] { ErrorLog::Guard([this] { DimLamp(); }); });
  // Only what the user does, not a selection made here.
  connect(input_devices_, &QComboBox::activated, this,
          [this] { ErrorLog::Guard([this] { ChooseInputDevice(); }); });
  connect(allowed_sites_, &QListWidget::itemSelectionChanged, this,
          [this] { remove_site_button_->setEnabled(!allowed_sites_->selectedItems().isEmpty()); });
  connect(remove_site_button_, &QPushButton::clicked, this,
          [this] { ErrorLog::Guard([this] { RemoveSelectedSite(); }); });

  FillDeviceLists();
}

void ConfigurationDialog::FillDeviceLists() {
  FillDeviceList(*output_devices_, platform::MidiRegistry::OutputCount(),
                 &platform::MidiRegistry::OutputName);
  // The input devices, which the label and the selection of SelectCurrentDevices mean.
  FillDeviceList(*input_devices_, platform::MidiRegistry::InputCount(),
                 &platform::MidiRegistry::InputName);
}

void ConfigurationDialog::Execute() {
  ShowWithoutWaiting(*this);
}

void ConfigurationDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous events come from the window system (a restore), not from a showing of ours.
  if (!event->spontaneous())
    ErrorLog::Guard([this] {
      SelectCurrentDevices();
      FillAllowedSites();
    });
}

void ConfigurationDialog::FillAllowedSites() {
  allowed_sites_->clear();
  // List items show plain text: an origin is never taken for markup.
  allowed_sites_->addItems(sites_.Allowed());
  remove_site_button_->setEnabled(false);
}

void ConfigurationDialog::RemoveSelectedSite() {
  const QList<QListWidgetItem*> selected = allowed_sites_->selectedItems();
  if (selected.isEmpty()) return;
  sites_.RemoveAllowed(selected.first()->text());
  // Nothing stays selected: a second click never removes another site.
  FillAllowedSites();
}

void ConfigurationDialog::SelectCurrentDevices() {
  // A device outside the list selects nothing.
  SelectPosition(*output_devices_, devices_.OutputDeviceId());
  int highest_open = -1;
  for (int port = 0; port < MidiInput::kPortCount; ++port)
    if (devices_.InputPortOpen(port)) highest_open = port;
  SelectPosition(*input_devices_, highest_open);
  output_devices_->setFocus();
}

void ConfigurationDialog::AcceptOutputDevice() {
  // Raises when the device cannot be opened: the dialog then stays open.
  devices_.ChooseOutputDevice(output_devices_->currentIndex());
  hide();
}

void ConfigurationDialog::PlayTestMelody() {
  MidiOutputPort& port = devices_.OutputPort();
  const int32_t remembered = port.PortId();
  const bool was_active = port.Active();
  try {
    port.SetPortId(output_devices_->currentIndex());
  } catch (const MidiOutputPortError&) {
    // A failed test changes no setting: the port goes back to the device the user chose before,
    // which is then still what the settings keep, and the failure is logged as it goes on.
    port.SetPortId(remembered);
    if (was_active) port.SetActive(true);
    throw;
  }
  port.PatchChange(0, 10, kMelodyChannel);
  for (const MelodyStep& step : kMelody) {
    for (uint8_t note : step.notes) port.NoteOn(kMelodyChannel, note, step.velocity);
    sleep_(step.wait_ms);
    for (uint8_t note : step.notes) port.NoteOff(kMelodyChannel, note, step.velocity);
  }
  port.SetPortId(remembered);
  port.PatchChange(0, 0, kMelodyChannel);
}

void ConfigurationDialog::InputActivity() {
  if (!isVisible()) return;
  input_lamp_->SetBrushColor(kLampLit);
  // Never restarted: the lamp goes dark at the next tick, however dense the input.
  if (!lamp_timer_->isActive()) lamp_timer_->start();
}

void ConfigurationDialog::DimLamp() {
  input_lamp_->SetBrushColor(kLampIdle);
}

void ConfigurationDialog::ChooseInputDevice() {
  const int chosen = input_devices_->currentIndex();
  for (int port = 0; port < MidiInput::kPortCount; ++port)
    devices_.SetInputPortEnabled(port, port == chosen);
}

}  // namespace tremolynx
