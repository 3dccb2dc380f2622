#pragma once

#include <memory>

#include "windows/updater_window.h"

namespace tremolynx {

class AuxiliaryWindows;
class DebugWindow;
class DialogQuestions;
class Program;
class Splash;

// The program's windows, hooked into the program for its whole life: the splash, which shows at
// start-up and carries the save dialog; the dialogs that answer the questions to the user; the
// debug window, which a Ctrl-click on the splash or "showDebug" opens; and the windows the
// movie's commands show. Closing the splash ends the program.
//
// Threads: user-interface thread only. `program` must outlive this.
class ProgramWindows {
 public:
  ProgramWindows(Program& program, UpdaterWindow::Options updater = {});
  ~ProgramWindows();
  ProgramWindows(const ProgramWindows&) = delete;
  ProgramWindows& operator=(const ProgramWindows&) = delete;

  Splash& SplashWindow() { return *splash_; }
  DialogQuestions& Questions() { return *questions_; }
  DebugWindow& Debug() { return *debug_; }
  AuxiliaryWindows& Auxiliary() { return *auxiliary_; }

 private:
  Program& program_;
  std::unique_ptr<Splash> splash_;
  std::unique_ptr<DialogQuestions> questions_;
  std::unique_ptr<DebugWindow> debug_;
  std::unique_ptr<AuxiliaryWindows> auxiliary_;
};

}  // namespace tremolynx
