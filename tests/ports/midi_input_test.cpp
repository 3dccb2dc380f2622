/*
 * Checks MidiInput against virtual devices: which ports open, which handler gets a message, and
 * how system exclusive buffers are queued, recycled and released. A test thread plays into a
 * device, MidiInput calls its handlers, and Received collects the results under a lock for the
 * test to compare. An open port accounts for two buffers, so BufferCount tells whether opening and
 * closing balance.
 */
#include "ports/midi_input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "support/virtual_midi_fixture.h"

namespace tremolynx {
namespace {

using Triple = std::array<uint8_t, 3>;

// What the handlers received; they run on the feeding thread.
struct Received {
  std::mutex lock;
  std::vector<Triple> messages;
  std::vector<Triple> system;
  // Pieces are joined here without their boundaries; sysex_calls tells how many deliveries they
  // came in.
  std::vector<uint8_t> sysex_bytes;
  int sysex_calls = 0;

  void Attach(MidiInput& input) {
    input.on_input_message = [this](const EventData& e) {
      std::lock_guard guard(lock);
      messages.push_back({e.status, e.data1, e.data2});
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
    // Joining before returning keeps whatever the body captured by reference alive, and means all
    // its sends are done when the test goes on to its checks.
    feeder.join();
  }

  // Sends until the input had a buffer queued for the whole message: the input re-queues
  // buffers on a thread of its own, a moment after it got them back.
  static bool SendSysexWhenReady(platform::VirtualInput& device,
                                 const std::vector<uint8_t>& bytes) {
    // The deadline turns an input that stops re-queuing its buffers into a failed assertion
    // instead of an endless loop.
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
  // Only ports 0 and 1 opened, with two buffers each: 2 x 2 = 4.
  EXPECT_EQ(input.BufferCount(), 4u);

  // A repeated enable, a disable of a closed port and two numbers outside 0 to 7 must all leave
  // the count at 4.
  input.SetPortEnabled(1, true);
  input.SetPortEnabled(5, false);
  input.SetPortEnabled(8, true);
  input.SetPortEnabled(-1, true);
  EXPECT_EQ(input.BufferCount(), 4u);
  EXPECT_FALSE(input.IsPortOpen(8));
  EXPECT_FALSE(input.IsPortOpen(-1));

  // Failure affects the next open only, so port 1 has to be closed first. Its two buffers go and
  // port 0's two remain.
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
  input.SetPortEnabled(0, true);
  FromDriverThread([&] {
    inputs_[0]->Send(0x90, 60, 100);
    inputs_[0]->Send(0xF8);
    inputs_[0]->Send(0xFE);
    inputs_[0]->Send(0xE2, 0, 64);
  });
  EXPECT_EQ(received.messages, (std::vector<Triple>{{0x90, 60, 100}, {0xE2, 0, 64}}));
  EXPECT_EQ(received.system, (std::vector<Triple>{{0xF8, 0, 0}, {0xFE, 0, 0}}));

  // Without a system handler the clock is dropped; it must not fall through to the input handler,
  // whose count stays at 2.
  input.on_system_message = nullptr;
  FromDriverThread([&] { inputs_[0]->Send(0xF8); });
  EXPECT_EQ(received.messages.size(), 2u);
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
      // Lengths run from 10 to 15 and the filler is the message's index, so a lost, cut or
      // reordered message changes the joined bytes.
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
  // 70000 is more than the 65535 a uint16_t length can express, so the handler needs at least two
  // calls; the test compares only the joined bytes.
  std::vector<uint8_t> message(70000);
  // The filler wraps after 255: index 300 holds 44.
  std::iota(message.begin(), message.end(), uint8_t{0});
  message.front() = 0xF0;
  message.back() = 0xF7;
  // No retry is needed, as both buffers are still queued from the opening.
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
  // Buffers that come back empty on closing must not reach the handler as data.
  EXPECT_EQ(received.sysex_calls, 0);
  EXPECT_EQ(input.BufferCount(), 2u);
  EXPECT_FALSE(inputs_[0]->IsOpen());

  input.SetPortEnabled(0, true);  // reopened at once: fresh buffers only
  EXPECT_EQ(input.BufferCount(), 4u);
}

TEST_F(MidiInputTest, PortsOpenAndCloseWhileADeviceKeepsPlaying) {
  std::atomic<bool> stop{false};
  // Declared outside the block so that the thread can go on playing while the input is destroyed.
  std::thread feeder;
  {
    MidiInput input;
    std::atomic<int> seen{0};
    input.on_input_message = [&](const EventData&) { ++seen; };
    input.on_sysex_data = [&](const uint8_t*, uint16_t) { ++seen; };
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
      // Closing has to release both buffers before it returns, even with a message under way; a
      // late release would show here as a count above 0.
      EXPECT_EQ(input.BufferCount(), 0u);
      input.SetPortEnabled(0, true);
    }
    // The input goes away while the device is still playing into it.
  }
  // Set only after the input is gone, so its destructor also runs against live traffic.
  stop = true;
  feeder.join();
  EXPECT_FALSE(inputs_[0]->IsOpen());
}

}  // namespace
}  // namespace tremolynx
