/*
 * Tests how the devices of several drivers are merged into one numbered list, and how the numbers
 * hold while devices come and go. The tests build virtual drivers, install them and then ask by
 * number; messages counted at a virtual output prove which one was opened. The registry is reached
 * through static calls and its state outlasts a test, so each test installs its own drivers first
 * and the fixture removes them afterwards.
 */
#include "platform/midi_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/virtual/virtual_midi_driver.h"

namespace tremolynx::platform {
namespace {

class MidiRegistryTest : public ::testing::Test {
 protected:
  // Runs also when an assertion ended the test early, so no driver stays installed for the next
  // one.
  void TearDown() override { MidiRegistry::Install({}); }
};

TEST_F(MidiRegistryTest, NumbersDevicesAcrossDriversInInstallOrder) {
  auto first = std::make_shared<VirtualMidiDriver>();
  auto second = std::make_shared<VirtualMidiDriver>();
  first->AddOutput("synth");
  second->AddOutput("bus out A");
  second->AddOutput("bus out B");
  second->AddInput("bus in A");
  MidiRegistry::Install({first, second});

  // Numbers run on across drivers: 0 is "synth", 1 and 2 are the second driver's outputs, and 3 is
  // past the end, which gives an empty name. Inputs are numbered separately, from 0.
  ASSERT_EQ(MidiRegistry::OutputCount(), 3);
  EXPECT_EQ(MidiRegistry::OutputName(0), "synth");
  EXPECT_EQ(MidiRegistry::OutputName(2), "bus out B");
  EXPECT_EQ(MidiRegistry::OutputName(3), "");
  EXPECT_EQ(MidiRegistry::InputCount(), 1);
  EXPECT_EQ(MidiRegistry::InputName(0), "bus in A");
}

TEST_F(MidiRegistryTest, NamesAreClippedTo31Bytes) {
  auto driver = std::make_shared<VirtualMidiDriver>();
  driver->AddOutput(std::string(40, 'x'));
  MidiRegistry::Install({driver});
  EXPECT_EQ(MidiRegistry::OutputName(0), std::string(31, 'x'));
}

TEST_F(MidiRegistryTest, DevicesAreListedOnceAtFirstUse) {
  auto driver = std::make_shared<VirtualMidiDriver>();
  driver->AddOutput("present");
  MidiRegistry::Install({driver});
  ASSERT_EQ(MidiRegistry::OutputCount(), 1);
  // The count above has already made the list, so this output reaches the driver but gets no
  // number.
  driver->AddOutput("plugged in later");
  EXPECT_EQ(MidiRegistry::OutputCount(), 1);
  EXPECT_EQ(MidiRegistry::OpenOutput(1), nullptr);
}

// Numbers are what the settings store: a refresh never gives a number to another device. New
// devices come after the others, a gone one keeps its number and cannot be opened, and one that
// is back (by its name, on its driver) is present again under its number, opening what is now at
// its place in the driver's list.
TEST_F(MidiRegistryTest, ARefreshNumbersNewDevicesAfterTheOthersAndNeverReusesANumber) {
  auto first = std::make_shared<VirtualMidiDriver>();
  auto second = std::make_shared<VirtualMidiDriver>();
  auto synth = first->AddOutput("synth");
  auto keys = second->AddOutput("keys");
  auto pads = second->AddOutput("pads");
  MidiRegistry::Install({first, second});
  // From here on 0 is "synth", 1 "keys" and 2 "pads".
  ASSERT_EQ(MidiRegistry::OutputCount(), 3);
  EXPECT_FALSE(MidiRegistry::Refresh());  // nothing changed

  // The test's own pointer keeps the removed output alive, so its message count can still be read
  // at the end.
  second->RemoveOutput(keys);
  auto drums = first->AddOutput("drums");
  ASSERT_TRUE(MidiRegistry::Refresh());
  ASSERT_EQ(MidiRegistry::OutputCount(), 4);
  // Only number 1 is gone; "drums" gets 3 although its driver was installed first.
  const std::vector<bool> present = {true, false, true, true};
  for (int device = 0; device < 4; ++device)
    EXPECT_EQ(MidiRegistry::OutputPresent(device), present[static_cast<size_t>(device)]) << device;
  EXPECT_EQ(MidiRegistry::OutputName(1), "keys");  // a gone device keeps its name
  EXPECT_EQ(MidiRegistry::OutputName(3), "drums");
  EXPECT_EQ(MidiRegistry::OpenOutput(1), nullptr);

  // "pads" is now first in its driver's list, and "drums" second in the first driver's.
  auto opened = MidiRegistry::OpenOutput(2);
  ASSERT_NE(opened, nullptr);
  opened->ShortMessage(PackShortMessage(0x90, 60, 1));
  EXPECT_EQ(pads->MessageCount(), 1u);
  // Closes the device before the next is opened; assignment alone would open the new one first.
  opened.reset();
  opened = MidiRegistry::OpenOutput(3);
  ASSERT_NE(opened, nullptr);
  opened->ShortMessage(PackShortMessage(0x90, 61, 1));
  EXPECT_EQ(drums->MessageCount(), 1u);
  opened.reset();

  auto keys_again = second->AddOutput("keys");
  ASSERT_TRUE(MidiRegistry::Refresh());
  EXPECT_EQ(MidiRegistry::OutputCount(), 4);
  EXPECT_TRUE(MidiRegistry::OutputPresent(1));
  opened = MidiRegistry::OpenOutput(1);
  ASSERT_NE(opened, nullptr);
  opened->ShortMessage(PackShortMessage(0x90, 62, 1));
  EXPECT_EQ(keys_again->MessageCount(), 1u);
  // Neither the removed output of the same name nor the untouched "synth" may have received
  // anything.
  EXPECT_EQ(keys->MessageCount(), 0u);
  EXPECT_EQ(synth->MessageCount(), 0u);

  auto in = first->AddInput("in");  // inputs alike
  ASSERT_TRUE(MidiRegistry::Refresh());
  EXPECT_EQ(MidiRegistry::InputCount(), 1);
  first->RemoveInput(in);
  ASSERT_TRUE(MidiRegistry::Refresh());
  EXPECT_FALSE(MidiRegistry::InputPresent(0));
  EXPECT_EQ(MidiRegistry::InputCount(), 1);
}

TEST_F(MidiRegistryTest, DeviceMinusOneOpensDeviceZeroAndOutOfRangeFails) {
  auto driver = std::make_shared<VirtualMidiDriver>();
  auto output = driver->AddOutput("default");
  MidiRegistry::Install({driver});

  auto opened = MidiRegistry::OpenOutput(-1);
  ASSERT_NE(opened, nullptr);
  opened->ShortMessage(PackShortMessage(0x90, 60, 1));
  // The packed message arrives as its three bytes; at() throws if nothing was sent.
  EXPECT_EQ(output->Sent().at(0), (VirtualOutput::Bytes{0x90, 60, 1}));
  EXPECT_EQ(MidiRegistry::OpenOutput(-2), nullptr);
  EXPECT_EQ(MidiRegistry::OpenInput(0, nullptr), nullptr);
}

TEST_F(MidiRegistryTest, OutputReportsOpenAndCloseToItsOwner) {
  auto driver = std::make_shared<VirtualMidiDriver>();
  auto output = driver->AddOutput("device");
  MidiRegistry::Install({driver});
  std::vector<std::string> seen;
  {
    // The callbacks write into `seen`, which has to outlive the handle: the second one runs when
    // the handle is destroyed at the end of the block.
    auto opened = MidiRegistry::OpenOutput(
        0, {[&] { seen.push_back("open"); }, [&] { seen.push_back("close"); }});
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(output->IsOpen());
  }
  EXPECT_FALSE(output->IsOpen());
  EXPECT_EQ(seen, (std::vector<std::string>{"open", "close"}));
}

}  // namespace
}  // namespace tremolynx::platform
