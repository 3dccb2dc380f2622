#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "host/base/error_log.h"
#include "host/base/user_questions.h"
#include "host/bridge/movie_bridge.h"
#include "host/devices/midi_components.h"
#include "host/program/movie_commands.h"
#include "host/program/program.h"
#include "ports/midi_output_port.h"
#include "support/movie_client.h"
#include "support/qt_wait.h"
#include "support/test_files.h"
#include "support/virtual_midi_fixture.h"

namespace tremolynx {
namespace testing {

// Answers the program's questions as a test says; a question the test leaves unset is answered as
// by a program without windows (nothing shown or saved, every site denied). `site` is the site
// named by the last alert or save question; `access_sysex` whether the last access question named
// system exclusive messages.
class TestQuestions : public NobodyToAsk {
 public:
  std::function<void(const QString& text)> alert;
  std::function<std::optional<QString>()> save_file_name;
  std::function<bool(const QString& origin)> access;
  std::optional<QString> site;
  bool access_sysex = false;

  void Alert(const QString& text, const std::optional<QString>& asking) override {
    site = asking;
    alert ? alert(text) : NobodyToAsk::Alert(text, asking);
  }
  std::optional<QString> AskSaveFileName(const std::optional<QString>& asking) override {
    site = asking;
    return save_file_name ? save_file_name() : NobodyToAsk::AskSaveFileName(asking);
  }
  bool AskAccess(const QString& origin, bool sysex) override {
    access_sysex = sysex;
    return access ? access(origin) : NobodyToAsk::AskAccess(origin, sysex);
  }
};

}  // namespace testing

// The program on the virtual MIDI driver, with its movie (an empty page in a temporary folder,
// the error log beside it) and a real movie client connected over the bridge.
class ProgramFixture : public VirtualMidiTest {
 protected:
  void SetUp() override {
    VirtualMidiTest::SetUp();
    ASSERT_TRUE(folder_.isValid());
    ASSERT_TRUE(testing::WriteFile(folder_.filePath("flash.swf"), "<html></html>"));
    ErrorLog::SetExecutablePath(folder_.filePath("tremolynx"));
  }

  // A program built from `options`: the executable path is filled in here, and unless `options`
  // says otherwise, ending the program counts in terminations_. Its questions go to questions_.
  std::unique_ptr<Program> MakeProgram(Program::Options options) {
    options.executable_path = folder_.filePath("tremolynx");
    if (!options.terminate) options.terminate = [this] { ++terminations_; };
    auto program = std::make_unique<Program>(std::move(options));
    program->Components().OutputPort().SetSysexLatency(0);
    questions_ = std::make_unique<testing::TestQuestions>();
    program->SetUserQuestions(questions_.get());
    return program;
  }

  // Builds program_ from `options`, connects the movie and consumes its "version".
  void StartWindow(Program::Options options) {
    program_ = MakeProgram(std::move(options));
    movie_ = std::make_unique<testing::MovieClient>(program_->Bridge().Port());
    ASSERT_TRUE(movie_->WaitForVariables(1));
    movie_->variables.clear();
  }

  // The program goes before the driver that its ports use.
  void TearDown() override {
    movie_.reset();
    program_.reset();
    VirtualMidiTest::TearDown();
  }

  using Variables = std::vector<std::pair<QString, QString>>;

  // Waits until every command `client` sent before has run (a page's commands run in order, and
  // midiClock answers at once) and returns the variables that came before the answer, forgetting
  // them. With a `site`, the clock is asked as relayed for it.
  static Variables Sync(testing::MovieClient& client, const QString& site = {}) {
    if (site.isEmpty())
      client.Send("midiClock", "sync");
    else
      client.SendFrom(site, "midiClock", "sync");
    EXPECT_TRUE(testing::WaitUntil(
        [&] { return !client.variables.empty() && client.variables.back().first == "midiClock"; }));
    Variables before(client.variables.begin(), client.variables.end() - 1);
    client.variables.clear();
    return before;
  }

  // A command as the bridge hands it over, with its error logged as the bridge would.
  static void Run(Program& program, const QString& command, const QString& args = {}) {
    ErrorLog::Guard([&] { program.Commands().OnMovieCommand(command, args); });
  }
  void Run(const QString& command, const QString& args = {}) { Run(*program_, command, args); }

  QTemporaryDir folder_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<testing::MovieClient> movie_;
  std::unique_ptr<testing::TestQuestions> questions_;
  int terminations_ = 0;
};

}  // namespace tremolynx
