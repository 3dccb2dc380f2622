#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace tremolynx {

// The question whether a web site may use the program, shown on top of every other window: the
// site's origin in bold, what it will be able to do (system exclusive messages only when it asks
// for them: they can rewrite a device's settings), Allow and Deny. Esc and closing the window
// deny, and so does Enter: allowing always takes a deliberate click.
//
// The site chooses the moment the question appears, and could choose it so that a click the user
// meant for its page lands on Allow: Allow stays disabled until the question has been shown for
// kArmingDelayMs, counted afresh each time it is shown, as browsers guard their own permission
// prompts.
//
// Threads: user-interface thread only.
class AccessQuestion : public QDialog {
  Q_OBJECT

 public:
  // A monotonic clock in milliseconds.
  using Clock = std::function<int64_t()>;

  static constexpr int64_t kArmingDelayMs = 1000;
  // How often, until Allow works, the clock is looked at.
  static constexpr int kArmingCheckMs = 50;

  // `sysex`: the site asks to send and receive system exclusive messages too. `clock` tells when
  // the arming delay is over; a steady clock by default.
  AccessQuestion(const QString& origin, bool sysex, Clock clock = {}, QWidget* parent = nullptr);

  // Shows the question modally (the caller's commands wait meanwhile) and returns the answer.
  static bool Ask(const QString& origin, bool sysex, Clock clock = {});

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CheckArming();

  Clock clock_;
  int64_t shown_ms_ = 0;
  QTimer* arming_timer_;
  QLabel* origin_label_;
  QLabel* explanation_label_;
  QPushButton* allow_button_;
  QPushButton* deny_button_;
};

}  // namespace tremolynx
