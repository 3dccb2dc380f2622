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

class TForm1;
class TShape;

// The configuration dialog: the choice of the MIDI output device that the main window plays on
// (both its output port and the default device of file playback), a test melody on the device
// in the list, and a lamp that flashes while MIDI input arrives. The input list, its check box
// and label only show the input settings and stay disabled. Created once and only shown and
// hidden; the device lists are taken once, at creation.
//
// Threads: user-interface thread only; the input path reaches the lamp through InputActivity,
// handed over to this thread by the main window.
class TForm5 : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kLampMs = 200;
  static inline const QColor kLampIdle{128, 0, 0};  // maroon
  static inline const QColor kLampLit{255, 0, 0};

  // `form1` must outlive the dialog.
  explicit TForm5(TForm1& form1, QWidget* parent = nullptr);

  // Shows the dialog without waiting for it; one that is already visible only comes to the front.
  void Execute();
  // An input message arrived: lights the lamp while the dialog is visible.
  void InputActivity();

  // How the test melody waits; blocks this thread, as the melody is meant to. A real sleep by
  // default.
  std::function<void(uint32_t milliseconds)> Sleep;

  QLabel* Label1;
  QComboBox* ComboBox1;
  QToolButton* SpeedButton1;
  QLabel* Label2;
  QComboBox* ComboBox2;
  TShape* Shape1;
  QCheckBox* CheckBox1;
  QPushButton* Button1;
  QTimer* Timer1;

  void FormCreate();
  void FormShow();
  void Button1Click();
  void SpeedButton1Click();
  void Timer1Timer();
  void ComboBox2Change();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TForm1& FForm1;
};

}  // namespace tremolynx
