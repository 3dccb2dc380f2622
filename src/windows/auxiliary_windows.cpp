/*
 * Creates the three windows up front, then lets signals from the command and input objects drive
 * them through lambdas that capture this object.
 */
#include "windows/auxiliary_windows.h"

#include "host/input/input_relay.h"
#include "host/program/movie_commands.h"
#include "windows/about_box.h"
#include "windows/configuration_dialog.h"
#include "windows/window_placement.h"

namespace tremolynx {

AuxiliaryWindows::AuxiliaryWindows(MovieCommands& commands, InputRelay& input,
                                   DeviceChoice& devices, AllowedSiteList& sites,
                                   UpdaterWindow::Options updater)
    : about_box_(std::make_unique<AboutBox>()),
      updater_window_(std::make_unique<UpdaterWindow>(std::move(updater))),
      configuration_dialog_(std::make_unique<ConfigurationDialog>(devices, sites)) {
  // Each connection goes with the window it shows.
  QObject::connect(&commands, &MovieCommands::AboutRequested, about_box_.get(),
                   [this] { about_box_->Execute(); });
  QObject::connect(&commands, &MovieCommands::ConfigurationRequested, configuration_dialog_.get(),
                   [this] { configuration_dialog_->Execute(); });
  // With the dialog as context, Qt queues the call to the dialog's thread when the signal is
  // emitted on another one.
  QObject::connect(&input, &InputRelay::InputActivity, configuration_dialog_.get(),
                   [this] { configuration_dialog_->InputActivity(); });
  QObject::connect(&commands, &MovieCommands::UpdateRequested, updater_window_.get(),
                   [this] { ShowWithoutWaiting(*updater_window_); });
}

// Defined here because the header only forward-declares two of the window types, and unique_ptr
// needs them complete to delete them.
AuxiliaryWindows::~AuxiliaryWindows() = default;

}  // namespace tremolynx
