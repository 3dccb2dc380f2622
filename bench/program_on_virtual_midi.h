#pragma once

#include <QTemporaryDir>
#include <memory>

#include "host/bridge/movie_bridge.h"
#include "host/program/program.h"
#include "platform/midi_registry.h"
#include "platform/virtual/virtual_midi_driver.h"
#include "support/movie_client.h"
#include "support/test_files.h"

namespace tremolynx {

// The real program with one virtual output and one virtual input as its devices and a page
// connected over its bridge, for the benchmarks that time a path through it. No controller
// reports: only the path measured runs.
struct ProgramOnVirtualMidi {
  ProgramOnVirtualMidi() : driver(std::make_shared<platform::VirtualMidiDriver>()) {
    output = driver->AddOutput("bench out");
    input = driver->AddInput("bench in");
    platform::MidiRegistry::Install({driver});
    testing::WriteFile(folder.filePath("flash.swf"), "<html></html>");
    Program::Options options;
    options.executable_path = folder.filePath("tremolynx");
    options.terminate = [] {};
    options.controller_report_ms = 24 * 3600 * 1000;
    program = std::make_unique<Program>(options);
    client = std::make_unique<testing::MovieClient>(program->Bridge().Port());
    client->WaitForVariables(1);  // "version"
    client->variables.clear();
  }
  ~ProgramOnVirtualMidi() {
    client.reset();
    program.reset();
    platform::MidiRegistry::Install({});
  }
  ProgramOnVirtualMidi(const ProgramOnVirtualMidi&) = delete;
  ProgramOnVirtualMidi& operator=(const ProgramOnVirtualMidi&) = delete;

  std::shared_ptr<platform::VirtualMidiDriver> driver;
  std::shared_ptr<platform::VirtualOutput> output;
  std::shared_ptr<platform::VirtualInput> input;
  QTemporaryDir folder;
  std::unique_ptr<Program> program;
  std::unique_ptr<testing::MovieClient> client;
};

}  // namespace tremolynx
