#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace tremolynx {

class CreditsScroller;

// The about box: the logo and a slowly scrolling text with the program's name, its build and
// notices. Created once and only shown and hidden; every showing (from hidden) formats the build
// number into the text and scrolls it from the top. Enter, Esc, the button and the close box
// hide it.
//
// Threads: user-interface thread only.
class AboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit AboutBox(QWidget* parent = nullptr);

  // Shows the box without waiting for it; one that is already visible only comes to the front.
  void Execute();

  // Formats the build number into the text and scrolls it from the top, as a showing does.
  void StartCredits();
  // Hides the box, as its button does.
  void Dismiss();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QLabel* logo_;
  QFrame* credits_frame_;
  CreditsScroller* credits_scroller_;
  QPushButton* ok_button_;
};

}  // namespace tremolynx
