// MIDI through a real bus: a JACK server started here, an RtMidi peer on the far side, and the
// system's own ports and drivers on ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi_registry.h"
#include "platform/rtmidi/rtmidi_driver.h"
#include "ports/midi_input.h"
#include "ports/midi_output_port.h"
#include "support/jack_server.h"
#include "support/midi_peer.h"
#include "support/wait.h"

namespace tremolynx {
namespace {

using namespace std::chrono_literals;
using testing::FindMidiDevice;
using testing::MidiPeer;
using testing::WaitFor;

TEST(JackEndToEnd, NotesCrossTheBusByteForByteBothWays) {
  testing::JackServer server;
  if (!server.Running())
    GTEST_SKIP() << server.Problem();
  MidiPeer peer;
  platform::MidiRegistry::Install({std::make_shared<platform::RtMidiDriver>()});
  const int output_device = FindMidiDevice(true, MidiPeer::kListenerPort);
  const int input_device = FindMidiDevice(false, MidiPeer::kPlayerPort);
  ASSERT_GE(output_device, 0);
  ASSERT_GE(input_device, 0);
  ASSERT_LT(input_device, MidiInput::kPortCount);

  MidiOutputPort port;
  port.SetSysexLatency(0);
  port.SetPortId(output_device);
  port.SetActive(true);
  port.NoteOn(3, 60, 100);
  port.PatchChange(0, 42, 3);
  ASSERT_TRUE(WaitFor([&] { return peer.HeardCount() >= 2; }));
  EXPECT_EQ(peer.Heard(0), (std::vector<unsigned char>{0x93, 60, 100}));
  EXPECT_EQ(peer.Heard(1), (std::vector<unsigned char>{0xC3, 42}));

  // Our own output port is on the bus now; a fresh listing must not offer it as an input.
  platform::RtMidiDriver fresh;
  const auto inputs = fresh.ListInputs();
  for (const auto& name : inputs) EXPECT_FALSE(platform::RtMidiDriver::IsOwnPort(name)) << name;
  EXPECT_NE(std::find(inputs.begin(), inputs.end(), MidiPeer::kPlayerPort), inputs.end());

  MidiInput input;
  std::mutex lock;
  std::vector<EventData> received;
  input.on_input_message = [&](const EventData& event) {
    std::lock_guard guard(lock);
    received.push_back(event);
  };
  input.SetPortEnabled(input_device, true);
  ASSERT_TRUE(input.IsPortOpen(input_device));
  // The port's connection to the player is taken up by the server at a cycle of its own, and a
  // note played before then is lost: the player plays until one is heard.
  const auto heard = [&] {
    std::lock_guard guard(lock);
    return !received.empty();
  };
  for (int attempt = 0; attempt < 50 && !heard(); ++attempt) {
    peer.Play({0x91, 61, 90});
    WaitFor(heard, 400);
  }
  ASSERT_TRUE(heard());
  std::lock_guard guard(lock);
  EXPECT_EQ(received[0].status, 0x91);
  EXPECT_EQ(received[0].data1, 61);
  EXPECT_EQ(received[0].data2, 90);
  platform::MidiRegistry::Install({});
}

}  // namespace
}  // namespace tremolynx
