#include "sequence/timed_note_scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "ports/midi_output_port.h"
#include "sequence/timed_notes_fixture.h"
#include "support/captured_errors.h"
#include "support/wait.h"

namespace tremolynx {
namespace {

using Sent = std::vector<platform::VirtualOutput::Bytes>;

class TimedNotesTest : public TimedNotesFixture {
 protected:
  TimedNotesTest() : TimedNotesFixture(1000) {}

  // Moves the clock to `now_ms` and returns what the device received by then.
  Sent At(uint64_t now_ms) {
    NotesClockTo(now_ms);
    return outputs_[0]->Sent();
  }
};

TEST_F(TimedNotesTest, NoteOffComesAtItsDueTimeWithTheNoteOnsVelocity) {
  notes_->Play(0, 60, 100, 500);
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x90, 60, 100}}));
  EXPECT_EQ(At(1499), (Sent{{0x90, 60, 100}}));
  EXPECT_EQ(At(1500), (Sent{{0x90, 60, 100}, {0x80, 60, 100}}));
  EXPECT_EQ(notes_->PendingCount(), 0u);
}

TEST_F(TimedNotesTest, ZeroDurationSendsTheNoteOffRightAfterTheNoteOn) {
  notes_->Play(3, 40, 90, 0);
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x93, 40, 90}, {0x83, 40, 90}}));
}

TEST_F(TimedNotesTest, OverlappingNotesOfOneKeyEachEndAtTheirOwnTime) {
  notes_->Play(0, 60, 100, 500);
  At(1100);
  notes_->Play(0, 60, 80, 500);
  notes_->Play(1, 61, 70, 400);  // due together with the first: sent after it
  EXPECT_EQ(At(1499), (Sent{{0x90, 60, 100}, {0x90, 60, 80}, {0x91, 61, 70}}));
  EXPECT_EQ(
      At(1500),
      (Sent{{0x90, 60, 100}, {0x90, 60, 80}, {0x91, 61, 70}, {0x80, 60, 100}, {0x81, 61, 70}}));
  EXPECT_EQ(At(1600).back(), (platform::VirtualOutput::Bytes{0x80, 60, 80}));
  EXPECT_EQ(outputs_[0]->MessageCount(), 6u);
}

TEST_F(TimedNotesTest, AllNotesOffReleasesAtOnceAndTheOwnNoteOffStillFollows) {
  notes_->Play(2, 64, 110, 300);
  At(1100);
  port_->AllNotesOff();
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x92, 64, 110}, {0x82, 64, 0}}));
  EXPECT_EQ(At(1300), (Sent{{0x92, 64, 110}, {0x82, 64, 0}, {0x82, 64, 110}}));
}

// Where a 32-bit count of milliseconds would wrap, due times go on.
TEST_F(TimedNotesTest, DueTimesHoldAcrossTheWrapOfAMillisecondCounter) {
  NotesClockTo(0xFFFFFF00u);
  notes_->Play(0, 60, 100, 0x200);
  EXPECT_EQ(At(0x1000000FFu).size(), 1u);
  EXPECT_EQ(At(0x100000100u).size(), 2u);
}

// To the microsecond: a note played between two milliseconds ends as long after it.
TEST_F(TimedNotesTest, ANoteEndsItsDurationAfterItsNoteOnToTheMicrosecond) {
  notes_clock_.Advance(std::chrono::microseconds(250));
  notes_->Play(0, 60, 100, 3);
  notes_clock_.Advance(std::chrono::microseconds(2999));
  EXPECT_EQ(outputs_[0]->MessageCount(), 1u);
  notes_clock_.Advance(std::chrono::microseconds(1));
  EXPECT_EQ(outputs_[0]->MessageCount(), 2u);
}

int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

TEST_F(TimedNotesTest, EndlessNotesHoldNoThreadAndEndOnlyByAllNotesOffOrShutdown) {
  const int threads = ThreadCount();
  notes_->Play(0, 60, 100, TimedNoteScheduler::kEndlessDuration);
  notes_->Play(0, 62, 100, TimedNoteScheduler::kEndlessDuration);
  notes_->Play(0, 64, 100, 0xFFFFFFFEu);  // the longest finite wait, 49.7 days
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(notes_->PendingCount(), 1u);
  EXPECT_EQ(At(0xFFFFFFFEu).size(), 3u);

  port_->AllNotesOff();
  EXPECT_EQ(port_->NoteCount(0, 60), 0);
  notes_->Shutdown();  // returns although a note-off is 49 days away
  EXPECT_EQ(notes_clock_.RunningTimers(), 0u);
}

TEST_F(TimedNotesTest, ShutdownDropsPendingNoteOffsAndLaterPlaysSendNothing) {
  notes_->Play(0, 60, 100, 500);
  notes_->Shutdown();
  EXPECT_EQ(notes_->PendingCount(), 0u);
  notes_->Play(0, 61, 100, 0);
  notes_->Shutdown();
  NotesClockTo(5000);
  notes_.reset();
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0x90, 60, 100}}));
}

TEST_F(TimedNotesTest, ValuesThePortCannotSendAreNeitherSentNorScheduled) {
  notes_->Play(16, 60, 100, 10);
  notes_->Play(0, 128, 100, 10);
  notes_->Play(0, 60, 128, 10);
  EXPECT_EQ(notes_->PendingCount(), 0u);
  EXPECT_TRUE(At(2000).empty());
}

// Past the bound a timed note is refused whole, reported once, and notes play again once
// note-offs have gone out; untimed notes keep nothing and are never refused.
TEST_F(TimedNotesTest, PastTheBoundTimedNotesAreRefusedWholeAndReportedOnce) {
  testing::CapturedErrors errors;
  notes_.reset();
  notes_ = std::make_unique<TimedNoteScheduler>(*port_, notes_clock_, 2);
  EXPECT_TRUE(notes_->Play(0, 60, 100, 100));
  EXPECT_TRUE(notes_->Play(0, 61, 100, 500));
  EXPECT_FALSE(notes_->Play(0, 62, 100, 100));
  EXPECT_FALSE(notes_->Play(0, 63, 100, 100));
  EXPECT_TRUE(notes_->Play(0, 64, 100, 0));
  EXPECT_TRUE(notes_->Play(0, 65, 100, TimedNoteScheduler::kEndlessDuration));
  EXPECT_EQ(notes_->PendingCount(), 2u);
  EXPECT_EQ(
      outputs_[0]->Sent(),
      (Sent{{0x90, 60, 100}, {0x90, 61, 100}, {0x90, 64, 100}, {0x80, 64, 100}, {0x90, 65, 100}}));
  At(1100);  // the first note-off goes out: room for one more
  EXPECT_TRUE(notes_->Play(0, 66, 100, 100));
  EXPECT_FALSE(notes_->Play(0, 67, 100, 100));
  EXPECT_EQ(errors.Messages(),
            (std::vector<std::string>(2,
                                      "Timed notes: 2 note-offs are waiting; further timed "
                                      "notes are not played until some have ended")));
}

TEST(TimedNotesRealClockTest, NoteOffFollowsAfterItsDurationOnTheSystemClock) {
  auto driver = std::make_shared<platform::VirtualMidiDriver>();
  auto device = driver->AddOutput("out");
  platform::MidiRegistry::Install({driver});
  {
    MidiOutputPort port;
    port.SetSysexLatency(0);
    port.SetActive(true);
    TimedNoteScheduler notes(port);
    notes.Play(0, 60, 100, 50);
    ASSERT_TRUE(testing::WaitFor([&] { return device->MessageCount() == 2; }));
    const auto messages = device->Messages();
    EXPECT_EQ(messages[1].data, (platform::VirtualOutput::Bytes{0x80, 60, 100}));
    // At least the duration; the upper bound only catches a note-off that waited for something
    // other than its time.
    const auto gap = messages[1].time - messages[0].time;
    EXPECT_GE(gap, std::chrono::milliseconds(50));
    EXPECT_LT(gap, std::chrono::seconds(5));
  }
  platform::MidiRegistry::Install({});
}

}  // namespace
}  // namespace tremolynx
