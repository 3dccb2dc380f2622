/*
 * Publishes a fresh virtual driver through the MIDI registry for each test, which reaches the same
 * devices through the pointers kept here. Devices are added before the driver is installed, and
 * teardown installs an empty list so that the registry does not carry them into the next test.
 */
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
    driver_ = std::make_shared<platform::VirtualMidiDriver>();
    for (int i = 0; i < 3; ++i) outputs_.push_back(driver_->AddOutput("out " + std::to_string(i)));
    for (int i = 0; i < 2; ++i) inputs_.push_back(driver_->AddInput("in " + std::to_string(i)));
    platform::MidiRegistry::Install({driver_});
  }
  void TearDown() override { platform::MidiRegistry::Install({}); }

  std::shared_ptr<platform::VirtualMidiDriver> driver_;
  std::vector<std::shared_ptr<platform::VirtualOutput>> outputs_;
  std::vector<std::shared_ptr<platform::VirtualInput>> inputs_;
};

}  // namespace tremolynx
