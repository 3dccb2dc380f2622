/*
 * Builds the windows, lends the question and debug handlers to the program as raw pointers, and
 * turns the splash's signals into showing the debug window or ending the program; the destructor
 * takes both pointers back.
 */
#include "windows/program_windows.h"

#include "host/base/error_log.h"
#include "host/devices/midi_components.h"
#include "host/input/input_relay.h"
#include "host/program/movie_commands.h"
#include "host/program/program.h"
#include "windows/auxiliary_windows.h"
#include "windows/debug_window.h"
#include "windows/dialog_questions.h"
#include "windows/splash.h"

namespace tremolynx {

// Members are built in header order: splash_ must stay ahead of questions_, which is given a
// reference to it.
ProgramWindows::ProgramWindows(Program& program, UpdaterWindow::Options updater)
    : program_(program),
      splash_(std::make_unique<Splash>()),
      questions_(std::make_unique<DialogQuestions>(*splash_)),
      debug_(std::make_unique<DebugWindow>()),
      auxiliary_(std::make_unique<AuxiliaryWindows>(program.Commands(), program.Relay(),
                                                    program.Components(), program.AllowedSites(),
                                                    std::move(updater))) {
  program_.SetUserQuestions(questions_.get());
  program_.SetDebugSink(debug_.get());
  QObject::connect(splash_.get(), &Splash::DebugWindowRequested, debug_.get(),
                   [this] { ErrorLog::Guard([this] { debug_->Show(); }); });
  QObject::connect(splash_.get(), &Splash::Closed, splash_.get(), [this] { program_.End(); });
  ErrorLog::Guard([this] { splash_->ShapeWindow(); });
  splash_->Start();
}

ProgramWindows::~ProgramWindows() {
  // This body runs before the members are destroyed, so the program has dropped both pointers by
  // the time their objects go.
  program_.SetUserQuestions(nullptr);
  program_.SetDebugSink(nullptr);
}

}  // namespace tremolynx
