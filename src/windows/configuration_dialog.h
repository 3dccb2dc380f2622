#pragma once

#include <QColor>
#include <QDialog>
#include <cstdint>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
class QToolButton;

namespace tremolynx {

class AllowedSiteList;
class DeviceChoice;
class Lamp;

// The configuration dialog: the choice of the MIDI output device that the program plays on (both
// its output port and the default device of file playback), a test melody on the device in the
// list, and a lamp that flashes while MIDI input arrives. The input list, its check box and label
// only show the input settings and stay disabled. Below them, the web sites allowed for good to
// use the program, each of which the user may remove. Created once and only shown and hidden; the
// device lists are taken once, at creation, the sites at each showing.
//
// Its controls carry object names (outputDevices, testMelody, inputDevices, inputLamp,
// allInputs, allowedSites, removeSite, ok, lampTimer, and outputLabel, inputLabel, sitesLabel),
// by which tests find them as a user sees them.
//
// Threads: user-interface thread only; the input path reaches the lamp through InputActivity,
// handed over to this thread by the program.
class ConfigurationDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kLampMs = 200;
  static inline const QColor kLampIdle{128, 0, 0};  // maroon
  static inline const QColor kLampLit{255, 0, 0};

  // `devices` must outlive the dialog.
  ConfigurationDialog(DeviceChoice& devices, AllowedSiteList& sites, QWidget* parent = nullptr);

  // Shows the dialog without waiting for it; one that is already visible only comes to the front.
  void Execute();
  // An input message arrived: lights the lamp while the dialog is visible.
  void InputActivity();
  // How the test melody waits; blocks this thread, as the melody is meant to. A real sleep by
  // default.
  void SetSleep(std::function<void(uint32_t milliseconds)> sleep) { sleep_ = std::move(sleep); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FillDeviceLists();
  void SelectCurrentDevices();
  void AcceptOutputDevice();
  void PlayTestMelody();
  void DimLamp();
  void ChooseInputDevice();
  void FillAllowedSites();
  void RemoveSelectedSite();

  DeviceChoice& devices_;
  AllowedSiteList& sites_;
  std::function<void(uint32_t milliseconds)> sleep_;
  QLabel* output_label_;
  QComboBox* output_devices_;
  QToolButton* test_melody_button_;
  QLabel* input_label_;
  QComboBox* input_devices_;
  Lamp* input_lamp_;
  QCheckBox* all_inputs_box_;
  QLabel* sites_label_;
  QListWidget* allowed_sites_;
  QPushButton* remove_site_button_;
  QPushButton* ok_button_;
  QTimer* lamp_timer_;
};

}  // namespace tremolynx
