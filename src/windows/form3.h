#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace tremolynx {

class TScrollText;

// The about box: the logo and a slowly scrolling text with the program's name, its build and
// notices. Created once and only shown and hidden; every showing (from hidden) formats the build
// number into the text and scrolls it from the top. Enter, Esc, the button and the close box
// hide it.
//
// Threads: user-interface thread only.
class TForm3 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm3(QWidget* parent = nullptr);

  // Shows the box without waiting for it; one that is already visible only comes to the front.
  void Execute();

  QLabel* Image1;
  QFrame* Panel1;
  TScrollText* JvScrollText1;
  QPushButton* Button1;

  void FormShow();
  void Button1Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
};

}  // namespace tremolynx
