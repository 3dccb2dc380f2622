#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "ports/midi_output_port.h"
#include "ports/open_output_ports.h"
#include "support/virtual_midi_fixture.h"

namespace tremolynx {
namespace {

using OutputPortStressTest = VirtualMidiTest;

// Several threads play on two ports of one device while another keeps switching one of the
// ports off and on. Whatever the interleaving, a port that has just been switched off has no
// note left, and after the final AllNotesOff nothing the device heard is still sounding.
TEST_F(OutputPortStressTest, SendersRacingDeactivationLeaveNothingSounding) {
  MidiOutputPort a, b;
  a.SetSysexLatency(0);
  b.SetSysexLatency(0);
  a.SetActive(true);
  b.SetActive(true);

  constexpr int kSenders = 4;
  constexpr int kMessagesPerSender = 20000;
  std::atomic<int> running{kSenders};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      std::mt19937 random(static_cast<unsigned>(s) + 1);
      for (int i = 0; i < kMessagesPerSender; ++i) {
        MidiOutputPort& port = (random() & 1) ? a : b;
        const auto channel = static_cast<uint8_t>(random() % 4);
        const auto note = static_cast<uint8_t>(random() % 16);
        const unsigned choice = random() % 100;
        if (choice < 60)
          port.NoteOn(channel, note, 100);
        else if (choice < 95)
          port.NoteOff(channel, note, 0);
        else
          port.OutEvent(EventData(static_cast<uint8_t>(0xB0 + channel), 64, 127));
      }
      --running;
    });
  }

  int cycles = 0;
  bool leftovers = false;
  while (running.load() > 0 || cycles < 50) {
    a.SetActive(false);
    for (uint8_t channel = 0; channel < 16; ++channel)
      for (uint8_t note = 0; note < 128; ++note) leftovers |= a.NoteCount(channel, note) != 0;
    a.SetActive(true);
    ++cycles;
  }
  for (auto& sender : senders) sender.join();
  EXPECT_FALSE(leftovers) << "an inactive port still counted notes";

  a.AllNotesOff();
  b.AllNotesOff();

  // Replay what the device heard: a note-off releases one sounding note-on, if any, on a device
  // that stacks at most as many voices of one key as a port counts.
  std::array<std::array<int, 128>, 16> sounding{};
  std::array<int, 16> sustain{};
  for (const auto& bytes : outputs_[0]->Sent()) {
    const int channel = bytes[0] & 0x0F;
    switch (bytes[0] & 0xF0) {
      case 0x90:
        if (bytes[2] != 0) {
          if (sounding[channel][bytes[1]] < MidiOutputPort::kMaxNoteCount)
            ++sounding[channel][bytes[1]];
          break;
        }
        [[fallthrough]];
      case 0x80:
        if (sounding[channel][bytes[1]] > 0) --sounding[channel][bytes[1]];
        break;
      case 0xB0:
        if (bytes[1] == 64) sustain[channel] = bytes[2];
        break;
    }
  }
  for (int channel = 0; channel < 16; ++channel) {
    EXPECT_EQ(sustain[channel], 0) << "channel " << channel;
    for (int note = 0; note < 128; ++note)
      EXPECT_EQ(sounding[channel][note], 0) << "channel " << channel << " note " << note;
  }
}

// Ports on two devices open, join, leave and close them from several threads while they play,
// and another port plays on a device that stays open all along. Afterwards both devices are
// closed, and the list holds no more entries than devices were open at once.
TEST_F(OutputPortStressTest, DevicesOpenedAndClosedFromSeveralThreadsKeepTheListShort) {
  MidiOutputPort keeper;
  keeper.SetSysexLatency(0);
  keeper.SetActive(true);

  constexpr int kThreads = 4;
  constexpr int kCycles = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        MidiOutputPort port;
        port.SetSysexLatency(0);
        port.SetPortId(1 + t % 2);
        for (int i = 0; i < kCycles; ++i) {
          port.SetActive(true);
          port.NoteOn(0, 60, 100);
          port.PatchChange(0, static_cast<uint8_t>(i % 128), 1);
          keeper.NoteOn(1, static_cast<uint8_t>(t), 100);
          keeper.NoteOff(1, static_cast<uint8_t>(t), 0);
          port.SetActive(false);
        }
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_TRUE(outputs_[0]->IsOpen());
  EXPECT_FALSE(outputs_[1]->IsOpen());
  EXPECT_FALSE(outputs_[2]->IsOpen());
  OpenOutputPorts::Guard list;
  EXPECT_LE(OpenOutputPorts::Count(list), 3u);
}

}  // namespace
}  // namespace tremolynx
