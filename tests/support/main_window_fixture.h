#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "host/error_log.h"
#include "host/main_window.h"
#include "host/movie_bridge.h"
#include "ports/midi_output_port.h"
#include "support/movie_client.h"
#include "support/test_files.h"
#include "support/virtual_midi_fixture.h"

namespace tremolynx {

// The main window on the virtual MIDI driver, with its movie (an empty page in a temporary
// folder, the error log beside it) and a real movie client connected over the bridge.
class MainWindowFixture : public VirtualMidiTest {
 protected:
  // Builds the window from `options` (the executable path is filled in here), connects the movie
  // and consumes its "version".
  void StartWindow(MainWindow::Options options) {
    ASSERT_TRUE(folder_.isValid());
    ASSERT_TRUE(testing::WriteFile(folder_.filePath("flash.swf"), "<html></html>"));
    ErrorLog::SetExecutablePath(folder_.filePath("tremolynx"));
    options.executable_path = folder_.filePath("tremolynx");
    window_ = std::make_unique<MainWindow>(std::move(options));
    window_->terminate = [] {};
    window_->output_port->SetSysexLatency(0);
    movie_ = std::make_unique<testing::MovieClient>(window_->movie_bridge->Port());
    ASSERT_TRUE(movie_->WaitForVariables(1));
    movie_->variables.clear();
  }

  // The window goes before the driver that its ports use.
  void TearDown() override {
    movie_.reset();
    window_.reset();
    VirtualMidiTest::TearDown();
  }

  // A command as the bridge hands it over, with its error logged as the bridge would.
  void Run(const QString& command, const QString& args = {}) {
    ErrorLog::Guard([&] { window_->OnMovieCommand(command, args); });
  }

  QTemporaryDir folder_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<testing::MovieClient> movie_;
};

}  // namespace tremolynx
