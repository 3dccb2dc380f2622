#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/midi_registry.h"
#include "platform/virtual/virtual_midi_driver.h"

namespace tremolynx {

// Installs a virtual driver with three output and two input devices, numbered from 0.
class VirtualMidiTest : public ::testing::Test {
 protected:
  using Bytes = platform::VirtualOutput::Bytes;

  void SetUp() override {
    Driver = std::make_shared<platform::VirtualMidiDriver>();
    for (int i = 0; i < 3; ++i) Outputs.push_back(Driver->AddOutput("out " + std::to_string(i)));
    for (int i = 0; i < 2; ++i) Inputs.push_back(Driver->AddInput("in " + std::to_string(i)));
    platform::MidiRegistry::Install({Driver});
  }
  void TearDown() override { platform::MidiRegistry::Install({}); }

  std::shared_ptr<platform::VirtualMidiDriver> Driver;
  std::vector<std::shared_ptr<platform::VirtualOutput>> Outputs;
  std::vector<std::shared_ptr<platform::VirtualInput>> Inputs;
};

}  // namespace tremolynx
