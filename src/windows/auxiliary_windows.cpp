#include "windows/auxiliary_windows.h"

#include "host/main_window.h"
#include "windows/about_box.h"
#include "windows/configuration_dialog.h"
#include "windows/window_placement.h"

namespace tremolynx {

AuxiliaryWindows::AuxiliaryWindows(MainWindow& main_window, UpdaterWindow::Options updater)
    : about_box(std::make_unique<AboutBox>()),
      updater_window(std::make_unique<UpdaterWindow>(std::move(updater))),
      configuration_dialog(std::make_unique<ConfigurationDialog>(main_window)),
      main_window_(main_window) {
  main_window_.show_about = [this] { about_box->Execute(); };
  main_window_.show_configuration = [this] { configuration_dialog->Execute(); };
  main_window_.on_input_activity = [this] { configuration_dialog->InputActivity(); };
  main_window_.show_updater = [this] { ShowWithoutWaiting(*updater_window); };
}

AuxiliaryWindows::~AuxiliaryWindows() {
  main_window_.show_about = nullptr;
  main_window_.show_configuration = nullptr;
  main_window_.on_input_activity = nullptr;
  main_window_.show_updater = nullptr;
}

}  // namespace tremolynx
