#include "ports/midi_input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "ports/midi_output_port.h"
#include "support/virtual_midi_fixture.h"

namespace tremolynx {
namespace {

using Sent = std::vector<platform::VirtualOutput::Bytes>;
using Triple = std::array<uint8_t, 3>;

// What the handlers received; they run on the feeding thread.
struct Received {
  std::mutex lock;
  std::vector<Triple> step;
  std::vector<Triple> system;
  std::vector<uint8_t> sysex_bytes;
  int sysex_calls = 0;

  void Attach(MidiInput& input) {
    input.on_input_message = [this](const EventData& e) {
      std::lock_guard guard(lock);
      step.push_back({e.status, e.data1, e.data2});
    };
    input.on_system_message = [this](const EventData& e) {
      std::lock_guard guard(lock);
      system.push_back({e.status, e.data1, e.data2});
    };
    input.on_sysex_data = [this](const uint8_t* data, uint16_t length) {
      std::lock_guard guard(lock);
      sysex_bytes.insert(sysex_bytes.end(), data, data + length);
      ++sysex_calls;
    };
  }
};

class MidiInputTest : public VirtualMidiTest {
 protected:
  // Plays into input device `device` from a thread of its own, as a driver would.
  template <typename Body>
  static void FromDriverThread(Body body) {
    std::thread feeder(body);
    feeder.join();
  }

  // Sends until the input had a buffer queued for the whole message: the input re-queues
  // buffers on a thread of its own, a moment after it got them back.
  static bool SendSysexWhenReady(platform::VirtualInput& device,
                                 const std::vector<uint8_t>& bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!device.SendSysex(bytes)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

TEST_F(MidiInputTest, EnablesOnlyPresentDevicesAndIgnoresRepeatsAndStrayNumbers) {
  MidiInput input;
  for (int port = 0; port < 8; ++port) input.SetPortEnabled(port, true);
  for (int port = 0; port < 8; ++port) EXPECT_EQ(input.IsPortOpen(port), port < 2) << port;
  EXPECT_EQ(input.BufferCount(), 4u);

  input.SetPortEnabled(1, true);
  input.SetPortEnabled(5, false);
  input.SetPortEnabled(8, true);
  input.SetPortEnabled(-1, true);
  EXPECT_EQ(input.BufferCount(), 4u);
  EXPECT_FALSE(input.IsPortOpen(8));
  EXPECT_FALSE(input.IsPortOpen(-1));

  inputs_[1]->SetFailOpen(true);
  input.SetPortEnabled(1, false);
  input.SetPortEnabled(1, true);  // silently stays closed
  EXPECT_FALSE(input.IsPortOpen(1));
  EXPECT_EQ(input.BufferCount(), 2u);
}

TEST_F(MidiInputTest, ShortMessagesReachTheInputHandlerAndClockAndSensingOnlyTheSystemHandler) {
  MidiInput input;
  Received received;
  received.Attach(input);
  input.SetStepMode(true);
  input.SetPortEnabled(0, true);
  FromDriverThread([&] {
    inputs_[0]->Send(0x90, 60, 100);
    inputs_[0]->Send(0xF8);
    inputs_[0]->Send(0xFE);
    inputs_[0]->Send(0xE2, 0, 64);
  });
  EXPECT_EQ(received.step, (std::vector<Triple>{{0x90, 60, 100}, {0xE2, 0, 64}}));
  EXPECT_EQ(received.system, (std::vector<Triple>{{0xF8, 0, 0}, {0xFE, 0, 0}}));

  input.on_system_message = nullptr;
  FromDriverThread([&] { inputs_[0]->Send(0xF8); });
  EXPECT_EQ(received.step.size(), 2u);
}

TEST_F(MidiInputTest, WithoutStepModeMessagesAreOnlyEchoed) {
  MidiInput input;
  Received received;
  received.Attach(input);
  input.SetEchoPort(2);
  input.SetPortEnabled(0, true);
  FromDriverThread([&] { inputs_[0]->Send(0x91, 61, 99); });
  EXPECT_TRUE(received.step.empty());
  EXPECT_EQ(outputs_[2]->Sent(), (Sent{{0x91, 61, 99}}));
}

// The override is the echo's alone: the handlers hear every message as it came.
TEST_F(MidiInputTest, ChannelOverrideAppliesToEchoedChannelMessagesOnly) {
  struct Case {
    int32_t override;
    bool echo;
    Triple in;
    Triple out;  // what the echo sends
  };
  const Case cases[] = {
      {-1, true, {0x90, 60, 100}, {0x90, 60, 100}},
      {3, true, {0x90, 60, 100}, {0x93, 60, 100}},
      {3, true, {0xE5, 1, 64}, {0xE3, 1, 64}},
      {3, false, {0x90, 60, 100}, {0x90, 60, 100}},  // no echo port: no effect
      {3, true, {0xF8, 0, 0}, {0xF8, 0, 0}},         // system messages keep their status
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "override " << c.override << " status " << int(c.in[0]));
    outputs_[1]->Clear();
    MidiInput input;
    Received received;
    received.Attach(input);
    input.SetStepMode(true);
    if (c.echo) input.SetEchoPort(1);
    input.SetChannelOverride(c.override);
    input.SetPortEnabled(0, true);
    FromDriverThread([&] { inputs_[0]->Send(c.in[0], c.in[1], c.in[2]); });
    const auto& seen = c.in[0] == 0xF8 ? received.system : received.step;
    EXPECT_EQ(seen, std::vector<Triple>{c.in});
    if (c.echo && c.in[0] < 0xF0) {
      EXPECT_EQ(outputs_[1]->Sent(), (Sent{c.out}));
    }
  }
}

TEST_F(MidiInputTest, RewritingTheEchoPortKeepsItAndAnOverrideChangeSilencesIt) {
  MidiInput input;
  input.SetEchoPort(0);
  input.SetPortEnabled(0, true);
  FromDriverThread([&] { inputs_[0]->Send(0x90, 60, 100); });
  input.SetEchoPort(0);
  EXPECT_EQ(outputs_[0]->OpenCount(), 1);
  EXPECT_TRUE(outputs_[0]->IsOpen());

  input.SetChannelOverride(3);
  EXPECT_EQ(outputs_[0]->Sent().back(), (Triple{0x80, 60, 0}));

  input.SetEchoPort(-2);
  EXPECT_EQ(input.EchoPort(), -2);
  EXPECT_FALSE(outputs_[0]->IsOpen());
}

TEST_F(MidiInputTest, EchoPortThatCannotOpenRaisesAndStaysInactive) {
  outputs_[2]->SetFailOpen(true);
  MidiInput input;
  EXPECT_THROW(input.SetEchoPort(2), MidiOutputPortError);
  EXPECT_EQ(input.EchoPort(), 2);
}

TEST_F(MidiInputTest, SysexArrivesWholeAndTheTwoBuffersAreRecycled) {
  MidiInput input;
  Received received;
  received.Attach(input);
  input.SetPortEnabled(0, true);
  std::vector<uint8_t> expected;
  FromDriverThread([&] {
    // Six messages through two buffers: only recycling lets them all in.
    for (uint8_t i = 0; i < 6; ++i) {
      std::vector<uint8_t> message(10u + i, i);
      message.front() = 0xF0;
      message.back() = 0xF7;
      ASSERT_TRUE(SendSysexWhenReady(*inputs_[0], message)) << "message " << int(i);
      expected.insert(expected.end(), message.begin(), message.end());
    }
  });
  EXPECT_EQ(input.BufferCount(), 2u);
  std::lock_guard lock(received.lock);
  EXPECT_EQ(received.sysex_calls, 6);
  EXPECT_EQ(received.sysex_bytes, expected);
}

TEST_F(MidiInputTest, SysexLongerThanABufferSpansTwo) {
  MidiInput input;
  Received received;
  received.Attach(input);
  input.SetPortEnabled(0, true);
  std::vector<uint8_t> message(70000);
  std::iota(message.begin(), message.end(), uint8_t{0});
  message.front() = 0xF0;
  message.back() = 0xF7;
  FromDriverThread([&] { EXPECT_TRUE(inputs_[0]->SendSysex(message)); });
  std::lock_guard lock(received.lock);
  EXPECT_EQ(received.sysex_bytes, message);
}

TEST_F(MidiInputTest, ClosingHandsBuffersBackWithoutDataAndReleasesThem) {
  MidiInput input;
  Received received;
  received.Attach(input);
  input.SetPortEnabled(0, true);
  input.SetPortEnabled(1, true);
  input.SetPortEnabled(0, false);
  EXPECT_EQ(received.sysex_calls, 0);
  EXPECT_EQ(input.BufferCount(), 2u);
  EXPECT_FALSE(inputs_[0]->IsOpen());

  input.SetPortEnabled(0, true);  // reopened at once: fresh buffers only
  EXPECT_EQ(input.BufferCount(), 4u);
}

TEST_F(MidiInputTest, PortsOpenAndCloseWhileADeviceKeepsPlaying) {
  std::atomic<bool> stop{false};
  std::thread feeder;
  {
    MidiInput input;
    std::atomic<int> seen{0};
    input.on_input_message = [&](const EventData&) { ++seen; };
    input.on_sysex_data = [&](const uint8_t*, uint16_t) { ++seen; };
    input.SetStepMode(true);
    input.SetEchoPort(0);
    input.SetPortEnabled(0, true);
    feeder = std::thread([&] {
      const std::vector<uint8_t> sysex = {0xF0, 1, 2, 3, 0xF7};
      while (!stop) {
        inputs_[0]->Send(0x90, 60, 100);
        inputs_[0]->SendSysex(sysex);
        inputs_[0]->Send(0x80, 60, 0);
      }
    });
    for (int i = 0; i < 200; ++i) {
      input.SetPortEnabled(0, false);
      EXPECT_EQ(input.BufferCount(), 0u);
      input.SetPortEnabled(0, true);
      input.SetChannelOverride(i % 2 == 0 ? 5 : -1);
    }
    // The input goes away while the device is still playing into it.
  }
  stop = true;
  feeder.join();
  EXPECT_FALSE(inputs_[0]->IsOpen());
}

}  // namespace
}  // namespace tremolynx
