#include "platform/fluidsynth/fluid_synth_driver.h"

#include <gtest/gtest.h>

#include "platform/midi_messages.h"

namespace tremolynx::platform {
namespace {

// Every kind of short message, as the ports send them, including bytes a synthesizer must not
// trip over.
void PlayEverything(MidiOutDevice& device) {
  for (uint8_t status : {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0})
    device.ShortMessage(PackShortMessage(static_cast<uint8_t>(status + 9), 60, 100));
  device.ShortMessage(PackShortMessage(0x90, 0xFF, 0xFF));
  device.ShortMessage(PackShortMessage(0xF8, 0, 0));
  // A general MIDI reset, which the synthesizer understands, one it does not, and system
  // messages it has no use for.
  const uint8_t gm_on[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  const uint8_t unknown[] = {0xF0, 0x01, 0x02, 0xF7};
  const uint8_t empty[] = {0xF0, 0xF7};
  const uint8_t song_position[] = {0xF2, 0x10, 0x20};
  const uint8_t clock[] = {0xF8};
  for (std::span<const uint8_t> message :
       {std::span<const uint8_t>(gm_on), std::span<const uint8_t>(unknown),
        std::span<const uint8_t>(empty), std::span<const uint8_t>(song_position),
        std::span<const uint8_t>(clock)})
    device.LongMessage(message);
  device.Reset();
}

TEST(FluidSynthDriver, OffersOneOutputAndNoInput) {
  FluidSynthDriver driver;
  EXPECT_EQ(driver.ListOutputs(), std::vector<std::string>{FluidSynthDriver::kDeviceName});
  EXPECT_TRUE(driver.ListInputs().empty());
  EXPECT_EQ(driver.OpenOutput(1), nullptr);
  EXPECT_EQ(driver.OpenInput(0, nullptr), nullptr);
}

TEST(FluidSynthDriver, OpensAndPlaysWhetherOrNotSoundIsAvailable) {
  for (const char* sound_font : {FluidSynthDriver::kDefaultSoundFont, "/nonexistent/none.sf2"}) {
    SCOPED_TRACE(sound_font);
    FluidSynthDriver driver(sound_font);
    auto device = driver.OpenOutput(0);
    ASSERT_NE(device, nullptr);
    PlayEverything(*device);
  }
}

}  // namespace
}  // namespace tremolynx::platform
