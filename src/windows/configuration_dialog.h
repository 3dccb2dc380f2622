#pragma once

#include <QColor>
#include <QDialog>
#include <cstdint>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

namespace tremolynx {

class MainWindow;
class Lamp;

// The configuration dialog: the choice of the MIDI output device that the main window plays on
// (both its output port and the default device of file playback), a test melody on the device
// in the list, and a lamp that flashes while MIDI input arrives. The input list, its check box
// and label only show the input settings and stay disabled. Created once and only shown and
// hidden; the device lists are taken once, at creation.
//
// Threads: user-interface thread only; the input path reaches the lamp through InputActivity,
// handed over to this thread by the main window.
class ConfigurationDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kLampMs = 200;
  static inline const QColor kLampIdle{128, 0, 0};  // maroon
  static inline const QColor kLampLit{255, 0, 0};

  // `main_window` must outlive the dialog.
  explicit ConfigurationDialog(MainWindow& main_window, QWidget* parent = nullptr);

  // Shows the dialog without waiting for it; one that is already visible only comes to the front.
  void Execute();
  // An input message arrived: lights the lamp while the dialog is visible.
  void InputActivity();

  // How the test melody waits; blocks this thread, as the melody is meant to. A real sleep by
  // default.
  std::function<void(uint32_t milliseconds)> sleep;

  QLabel* output_label;
  QComboBox* output_devices;
  QToolButton* test_melody_button;
  QLabel* input_label;
  QComboBox* input_devices;
  Lamp* input_lamp;
  QCheckBox* all_inputs_box;
  QPushButton* ok_button;
  QTimer* lamp_timer;

  void FillDeviceLists();
  void SelectCurrentDevices();
  void AcceptOutputDevice();
  void PlayTestMelody();
  void DimLamp();
  void ChooseInputDevice();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  MainWindow& main_window_;
};

}  // namespace tremolynx
