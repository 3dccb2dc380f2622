#pragma once

#include <memory>

#include "windows/updater_window.h"

namespace tremolynx {

class MainWindow;
class AboutBox;
class ConfigurationDialog;

// The windows around the main window, created once at start-up and only shown and hidden
// afterwards, and hooked into the main window: its "about" and "config" commands show them, its
// MIDI input lights the configuration dialog's lamp, its "update" shows the updater. Unhooks itself
// when destroyed.
//
// Threads: user-interface thread only. `main_window` must outlive this.
class AuxiliaryWindows {
 public:
  // `updater` says where the updater finds the update server, the trusted key and the program it
  // replaces; by default it has no server, so an update ends at its version check.
  explicit AuxiliaryWindows(MainWindow& main_window, UpdaterWindow::Options updater = {});
  ~AuxiliaryWindows();
  AuxiliaryWindows(const AuxiliaryWindows&) = delete;
  AuxiliaryWindows& operator=(const AuxiliaryWindows&) = delete;

  std::unique_ptr<AboutBox> about_box;                        // about box
  std::unique_ptr<UpdaterWindow> updater_window;              // updater
  std::unique_ptr<ConfigurationDialog> configuration_dialog;  // configuration dialog

 private:
  MainWindow& main_window_;
};

}  // namespace tremolynx
