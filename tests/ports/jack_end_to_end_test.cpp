// MIDI through a real bus: a JACK server started here, a peer of JACK clients on the far side, and the
// system's own ports and drivers on ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/jack/jack_input_device.h"
#include "platform/jack/jack_midi_client.h"
#include "platform/jack/jack_output_device.h"
#include "platform/midi_registry.h"
#include "platform/bus_client_name.h"
#include "platform/jack/jack_midi_driver.h"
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
  platform::MidiRegistry::Install({std::make_shared<platform::JackMidiDriver>()});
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
  platform::JackMidiDriver fresh;
  const auto inputs = fresh.ListInputs();
  for (const auto& name : inputs) EXPECT_FALSE(platform::IsOwnBusPort(name)) << name;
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

// What a device of ours hears, as the listener of a JackInputDevice.
class HeardMessages : public platform::MidiInListener {
 public:
  void OnShortMessage(uint32_t message, uint32_t) override {
    std::lock_guard guard(lock_);
    shorts_.push_back(message);
  }
  void OnLongMessage(const platform::SysexBuffer& buffer) override {
    std::lock_guard guard(lock_);
    longs_.emplace_back(buffer.data, buffer.data + buffer.bytes_recorded);
  }
  std::vector<uint32_t> Shorts() {
    std::lock_guard guard(lock_);
    return shorts_;
  }
  std::vector<std::vector<uint8_t>> Longs() {
    std::lock_guard guard(lock_);
    return longs_;
  }

 private:
  std::mutex lock_;
  std::vector<uint32_t> shorts_;
  std::vector<std::vector<uint8_t>> longs_;
};

TEST(JackDevices, WhatIsSentFromTheOpenOnArrivesWholeInOrderAndBeforeTheDeviceCloses) {
  testing::JackServer server;
  if (!server.Running()) GTEST_SKIP() << server.Problem();
  MidiPeer peer;
  auto device = platform::JackOutputDevice::Open("Tremolynx", MidiPeer::kListenerPort);
  ASSERT_NE(device, nullptr);
  const size_t before = peer.HeardCount();

  // Sent at once after the open, before the server's graph connects the device (what goes out
  // before then reaches nobody). A cycle of the test's server (256 frames) holds some eighty
  // short messages; these take dozens of cycles, and the device closes right after them.
  constexpr int kCount = 3000;
  for (int i = 0; i < kCount; ++i)
    device->ShortMessage(platform::PackShortMessage(0x90, i % 128, (i / 128) + 1));
  device.reset();

  ASSERT_EQ(peer.HeardCount(), before + kCount);
  for (int i = 0; i < kCount; ++i)
    ASSERT_EQ(peer.Heard(before + i),
              (std::vector<unsigned char>{0x90, static_cast<unsigned char>(i % 128),
                                          static_cast<unsigned char>((i / 128) + 1)}))
        << "message " << i;
}

TEST(JackDevices, SystemExclusiveInPiecesIsHeardWholeWithRealTimeBytesBetween) {
  testing::JackServer server;
  if (!server.Running()) GTEST_SKIP() << server.Problem();
  MidiPeer peer;
  HeardMessages heard;
  auto device = platform::JackInputDevice::Open("Tremolynx", MidiPeer::kPlayerPort, &heard);
  ASSERT_NE(device, nullptr);
  std::vector<uint8_t> storage(64);
  platform::SysexBuffer buffer;
  buffer.data = storage.data();
  buffer.buffer_length = static_cast<uint32_t>(storage.size());
  ASSERT_TRUE(device->AddBuffer(buffer));
  device->Start();
  for (int attempt = 0; attempt < 50 && heard.Shorts().empty(); ++attempt) {
    peer.Play({0x91, 61, 90});
    WaitFor([&] { return !heard.Shorts().empty(); }, 400);
  }
  ASSERT_FALSE(heard.Shorts().empty());
  const size_t shorts_before = heard.Shorts().size();

  peer.Play({0xF0, 0x7D, 0x01});
  peer.Play({0xF8});
  peer.Play({0x02, 0x03, 0xF7});
  // A status byte cuts an unfinished message short: what came before it is not delivered.
  peer.Play({0xF0, 0x7D, 0x09});
  peer.Play({0x80, 61, 0});
  ASSERT_TRUE(WaitFor([&] { return heard.Shorts().size() >= shorts_before + 2; }));

  const auto longs = heard.Longs();
  ASSERT_EQ(longs.size(), 1u);
  EXPECT_EQ(longs[0], (std::vector<uint8_t>{0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7}));
  const auto shorts = heard.Shorts();
  EXPECT_EQ(shorts[shorts_before], platform::PackShortMessage(0xF8, 0, 0));
  EXPECT_EQ(shorts[shorts_before + 1], platform::PackShortMessage(0x80, 61, 0));
  device.reset();
}

// Devices closed while their port is busy every cycle: a client's cycle must never run into a
// port or buffer that is being freed (the crash this guards against came once in dozens of runs).
TEST(JackDevices, DevicesOpenAndCloseWhileMessagesFlowWithoutFault) {
  testing::JackServer server;
  if (!server.Running()) GTEST_SKIP() << server.Problem();
  MidiPeer peer;
  HeardMessages heard;
  std::atomic<bool> playing = true;
  std::thread player([&] {
    while (playing) {
      peer.Play({0x92, 64, 80});
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int round = 0; round < 25; ++round) {
    auto output = platform::JackOutputDevice::Open("Tremolynx", MidiPeer::kListenerPort);
    auto input = platform::JackInputDevice::Open("Tremolynx", MidiPeer::kPlayerPort, &heard);
    ASSERT_NE(output, nullptr);
    ASSERT_NE(input, nullptr);
    input->Start();
    for (int i = 0; i < 200; ++i) output->ShortMessage(platform::PackShortMessage(0x90, 60, 1));
  }
  playing = false;
  player.join();
  EXPECT_GT(peer.HeardCount(), 0u);
}

// Devices plugged in and pulled out are told by the server as they come and go; the ports of
// our own devices are not, or each open would set off a listing that makes it open again.
TEST(JackDevices, TheServerTellsOfDevicesPluggedInAndPulledOutAndOfItsEnd) {
  auto server = std::make_unique<testing::JackServer>();
  if (!server->Running()) GTEST_SKIP() << server->Problem();
  MidiPeer peer;
  platform::MidiRegistry::Install({std::make_shared<platform::JackMidiDriver>()});
  std::atomic<int> told = 0;
  ASSERT_TRUE(platform::MidiRegistry::Watch([&] { ++told; }));
  const int listener_device = FindMidiDevice(true, MidiPeer::kListenerPort);
  ASSERT_GE(listener_device, 0);

  using platform::JackMidiClient;
  auto keys = JackMidiClient::Open("Keys", "in", JackMidiClient::Direction::kInput);
  ASSERT_TRUE(keys && keys->Activate());
  ASSERT_TRUE(WaitFor([&] { return told > 0; }));
  EXPECT_TRUE(platform::MidiRegistry::Refresh());
  const int keys_device = FindMidiDevice(true, "Keys:in");
  ASSERT_GE(keys_device, 0);

  // The server tells in order: had our own port been told, it would come before the next one.
  const int before_own = told;
  auto own = platform::MidiRegistry::OpenOutput(keys_device);
  ASSERT_NE(own, nullptr);
  auto pads = JackMidiClient::Open("Pads", "in", JackMidiClient::Direction::kInput);
  ASSERT_TRUE(pads && pads->Activate());
  ASSERT_TRUE(WaitFor([&] { return told > before_own; }));
  EXPECT_EQ(told, before_own + 1);

  const int before_pull = told;
  keys.reset();
  ASSERT_TRUE(WaitFor([&] { return told > before_pull; }));
  EXPECT_TRUE(platform::MidiRegistry::Refresh());
  EXPECT_FALSE(platform::MidiRegistry::OutputPresent(keys_device));

  // Once the server has gone the driver can no longer tell, and says so. Our clients still open
  // then (a device, the peer) are closed first: the JACK library crashes opening a client while
  // one of the process's has lost its server.
  const int before_end = told;
  server.reset();
  ASSERT_TRUE(WaitFor([&] { return told > before_end; }));
  EXPECT_FALSE(platform::MidiRegistry::Watch([&] { ++told; }));
  EXPECT_TRUE(platform::MidiRegistry::Refresh());
  EXPECT_FALSE(platform::MidiRegistry::OutputPresent(listener_device));
  own.reset();
  pads.reset();
  platform::MidiRegistry::Unwatch();
  platform::MidiRegistry::Install({});
}

}  // namespace
}  // namespace tremolynx
