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
  explicit TimedNotesFixture(uint32_t notesClockStart) : NotesClock(notesClockStart) {}

  void SetUp() override {
    VirtualMidiTest::SetUp();
    Port = std::make_unique<MidiOutputPort>();
    Port->SetSysexLatency(0);
    Port->SetActive(true);
    Notes = std::make_unique<TimedNoteScheduler>(*Port, NotesClock);
  }
  void TearDown() override {
    // The owner's order: the scheduler goes before the port it sends to.
    Notes.reset();
    Port.reset();
    VirtualMidiTest::TearDown();
  }

  testing::ManualTickClock NotesClock;
  std::unique_ptr<MidiOutputPort> Port;
  std::unique_ptr<TimedNoteScheduler> Notes;
};

}  // namespace tremolynx
