#pragma once

#include <memory>

#include "windows/updater_window.h"

namespace tremolynx {

class AboutBox;
class AllowedSiteList;
class ConfigurationDialog;
class DeviceChoice;
class InputRelay;
class MovieCommands;

// The windows around the program, created once at start-up and only shown and hidden afterwards,
// and hooked to the program through its signals: the "about" and "config" commands show them, the
// MIDI input lights the configuration dialog's lamp, "update" shows the updater. The hooks go with
// the windows.
//
// Threads: user-interface thread only. Everything given must outlive this.
class AuxiliaryWindows {
 public:
  // `updater` says where the updater finds the update server, the trusted key and the program it
  // replaces; by default it has no server, so an update ends at its version check.
  AuxiliaryWindows(MovieCommands& commands, InputRelay& input, DeviceChoice& devices,
                   AllowedSiteList& sites, UpdaterWindow::Options updater = {});
  ~AuxiliaryWindows();
  AuxiliaryWindows(const AuxiliaryWindows&) = delete;
  AuxiliaryWindows& operator=(const AuxiliaryWindows&) = delete;

  AboutBox& About() { return *about_box_; }
  UpdaterWindow& Updater() { return *updater_window_; }
  ConfigurationDialog& Configuration() { return *configuration_dialog_; }

 private:
  std::unique_ptr<AboutBox> about_box_;
  std::unique_ptr<UpdaterWindow> updater_window_;
  std::unique_ptr<ConfigurationDialog> configuration_dialog_;
};

}  // namespace tremolynx
