#pragma once

#include <memory>

#include "windows/form4.h"

namespace tremolynx {

class TForm1;
class TForm3;
class TForm5;

// The windows around the main window, created once at start-up and only shown and hidden
// afterwards, and hooked into the main window: its "about" and "config" commands show them, its
// MIDI input lights the configuration dialog's lamp, its "update" shows the updater. Unhooks itself
// when destroyed.
//
// Threads: user-interface thread only. `form1` must outlive this.
class TAuxiliaryWindows {
 public:
  // `updater` says where the updater finds the update server, the trusted key and the program it
  // replaces; by default it has no server, so an update ends at its version check.
  explicit TAuxiliaryWindows(TForm1& form1, TForm4::Options updater = {});
  ~TAuxiliaryWindows();
  TAuxiliaryWindows(const TAuxiliaryWindows&) = delete;
  TAuxiliaryWindows& operator=(const TAuxiliaryWindows&) = delete;

  std::unique_ptr<TForm3> Form3;  // about box
  std::unique_ptr<TForm4> Form4;  // updater
  std::unique_ptr<TForm5> Form5;  // configuration dialog

 private:
  TForm1& FForm1;
};

}  // namespace tremolynx
