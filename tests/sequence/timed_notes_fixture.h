#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/virtual/manual_timer_service.h"
#include "ports/midi_output_port.h"
#include "sequence/timed_note_scheduler.h"
#include "support/virtual_midi_fixture.h"

namespace tremolynx {

// An active port on the first virtual output and the timed notes on it, on a clock of their own
// that the test moves by hand: their note-offs go out on the test's thread as it moves the clock.
class TimedNotesFixture : public VirtualMidiTest {
 protected:
  explicit TimedNotesFixture(uint64_t notes_clock_start_ms)
      : notes_clock_(notes_clock_start_ms * 1000) {}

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

  // Moves the notes' clock forward to `ms`, sending the note-offs due by then.
  void NotesClockTo(uint64_t ms) {
    notes_clock_.Advance(std::chrono::microseconds(ms * 1000 - notes_clock_.NowUs()));
  }

  platform::ManualTimerService notes_clock_;
  std::unique_ptr<MidiOutputPort> port_;
  std::unique_ptr<TimedNoteScheduler> notes_;
};

}  // namespace tremolynx
