#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace tremolynx {

// The question whether a web site may use the program, shown on top of every other window: the
// site's origin in bold, what it will be able to do, Allow and Deny. Esc and closing the window
// deny, and so does Enter: allowing always takes a deliberate click.
//
// Threads: user-interface thread only.
class AccessQuestion : public QDialog {
  Q_OBJECT

 public:
  explicit AccessQuestion(const QString& origin, QWidget* parent = nullptr);

  // Shows the question modally (the caller's commands wait meanwhile) and returns the answer.
  static bool Ask(const QString& origin);

 private:
  QLabel* origin_label_;
  QLabel* explanation_label_;
  QPushButton* allow_button_;
  QPushButton* deny_button_;
};

}  // namespace tremolynx
