#include "windows/auxiliary_windows.h"

#include "host/main_window.h"
#include "windows/about_box.h"
#include "windows/configuration_dialog.h"
#include "windows/window_placement.h"

namespace tremolynx {

AuxiliaryWindows::AuxiliaryWindows(MainWindow& main_window, UpdaterWindow::Options updater)
    : aboutBox(std::make_unique<AboutBox>()),
      updaterWindow(std::make_unique<UpdaterWindow>(std::move(updater))),
      configurationDialog(std::make_unique<ConfigurationDialog>(main_window)),
      mainWindow_(main_window) {
  mainWindow_.ShowAbout = [this] { aboutBox->Execute(); };
  mainWindow_.ShowConfiguration = [this] { configurationDialog->Execute(); };
  mainWindow_.OnInputActivity = [this] { configurationDialog->InputActivity(); };
  mainWindow_.ShowUpdater = [this] { ShowWithoutWaiting(*updaterWindow); };
}

AuxiliaryWindows::~AuxiliaryWindows() {
  mainWindow_.ShowAbout = nullptr;
  mainWindow_.ShowConfiguration = nullptr;
  mainWindow_.OnInputActivity = nullptr;
  mainWindow_.ShowUpdater = nullptr;
}

}  // namespace tremolynx
