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
    ASSERT_TRUE(Folder.isValid());
    ASSERT_TRUE(testing::WriteFile(Folder.filePath("flash.swf"), "<html></html>"));
    ErrorLog::SetExecutablePath(Folder.filePath("tremolynx"));
    options.ExecutablePath = Folder.filePath("tremolynx");
    Window = std::make_unique<MainWindow>(std::move(options));
    Window->Terminate = [] {};
    Window->outputPort->SetSysexLatency(0);
    Movie = std::make_unique<testing::MovieClient>(Window->movieBridge->Port());
    ASSERT_TRUE(Movie->WaitForVariables(1));
    Movie->Variables.clear();
  }

  // The window goes before the driver that its ports use.
  void TearDown() override {
    Movie.reset();
    Window.reset();
    VirtualMidiTest::TearDown();
  }

  // A command as the bridge hands it over, with its error logged as the bridge would.
  void Run(const QString& command, const QString& args = {}) {
    ErrorLog::Guard([&] { Window->OnMovieCommand(command, args); });
  }

  QTemporaryDir Folder;
  std::unique_ptr<MainWindow> Window;
  std::unique_ptr<testing::MovieClient> Movie;
};

}  // namespace tremolynx
