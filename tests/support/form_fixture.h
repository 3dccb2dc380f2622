#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "host/error_log.h"
#include "host/form1.h"
#include "host/shockwave_flash.h"
#include "ports/midi_output_port.h"
#include "support/movie_client.h"
#include "support/test_files.h"
#include "support/virtual_midi_fixture.h"

namespace tremolynx {

// The main window on the virtual MIDI driver, with its movie (an empty page in a temporary
// folder, the error log beside it) and a real movie client connected over the bridge.
class FormFixture : public VirtualMidiTest {
 protected:
  // Builds the window from `options` (the executable path is filled in here), connects the movie
  // and consumes its "version".
  void StartForm(TForm1::Options options) {
    ASSERT_TRUE(Folder.isValid());
    ASSERT_TRUE(testing::WriteFile(Folder.filePath("flash.swf"), "<html></html>"));
    TErrorLog::SetExecutablePath(Folder.filePath("tremolynx"));
    options.ExecutablePath = Folder.filePath("tremolynx");
    Form = std::make_unique<TForm1>(std::move(options));
    Form->Terminate = [] {};
    Form->MidiOutputPort1->SetSysexLatency(0);
    Movie = std::make_unique<testing::MovieClient>(Form->ShockwaveFlash1->Port());
    ASSERT_TRUE(Movie->WaitForVariables(1));
    Movie->Variables.clear();
  }

  // The window goes before the driver that its ports use.
  void TearDown() override {
    Movie.reset();
    Form.reset();
    VirtualMidiTest::TearDown();
  }

  // A command as the bridge hands it over, with its error logged as the bridge would.
  void Run(const QString& command, const QString& args = {}) {
    TErrorLog::Guard([&] { Form->ShockwaveFlash1FSCommand(command, args); });
  }

  QTemporaryDir Folder;
  std::unique_ptr<TForm1> Form;
  std::unique_ptr<testing::MovieClient> Movie;
};

}  // namespace tremolynx
