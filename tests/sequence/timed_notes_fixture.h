#pragma once

#include <cstdint>
#include <memory>

#include "ports/midi_output_port.h"
#include "sequence/manual_tick_clock.h"
#include "sequence/timed_note_scheduler.h"
#include "support/virtual_midi_fixture.h"

namespace tremolynx {

// An active port on the first virtual output and the timed notes on it, on a clock of their own
// that the test moves by hand.
class TimedNotesFixture : public VirtualMidiTest {
 protected:
  explicit TimedNotesFixture(uint32_t notes_clock_start) : notes_clock_(notes_clock_start) {}

  void SetUp() override {
    VirtualMidiTest::SetUp();
    port_ = std::make_unique<MidiOutputPort>();
    port_->SetSysexLatency(0);
    port_->SetActive(true);
    notes_ = std::make_unique<TimedNoteScheduler>(*port_, notes_clock_);
  }
  void TearDown() override {
    // The owner's order: the scheduler goes before the port it sends to.
    notes_.reset();
    port_.reset();
    VirtualMidiTest::TearDown();
  }

  testing::ManualTickClock notes_clock_;
  std::unique_ptr<MidiOutputPort> port_;
  std::unique_ptr<TimedNoteScheduler> notes_;
};

}  // namespace tremolynx
