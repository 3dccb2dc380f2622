// The real program on a real X display: "saveSequence" opens the save dialog, a user types a file
// name into it, and the sequence lands in a standard MIDI file under that name.
#include <gtest/gtest.h>

#include <QFile>

#include "midi/midi_file.h"
#include "midi/midi_track_stream.h"
#include "sequence/midi_sequence.h"
#include "sequence/sequence_item.h"
#include "support/program_process.h"
#include "support/qt_wait.h"
#include "support/x_display.h"

namespace tremolynx {
namespace {

using testing::WaitUntil;

// The installed program, started on an X display of its own as a user's desktop would run it.
class ProgramSaveDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.Running()) GTEST_SKIP() << "no Xvfb or xdotool here";
    ASSERT_TRUE(process_.Installed());
    environment_.insert("QT_QPA_PLATFORM", "xcb");
    environment_.insert("DISPLAY", display_.Name());
  }

  testing::XDisplay display_;
  testing::ProgramProcess process_{TREMOLYNX_EXECUTABLE, TREMOLYNX_MOVIE};
  QProcessEnvironment environment_;
};

TEST_F(ProgramSaveDialog, SavesTheSequenceUnderTheNameTheUserTypes) {
  ASSERT_TRUE(process_.Start(environment_));

  // The splash goes first, so that the windows seen later are the dialog's.
  ASSERT_TRUE(WaitUntil([&] { return display_.VisibleWindows("Tremolynx") == 0; }, 20000));
  MidiSequence sequence;
  sequence.AddItem(sequence_kind::kNoteOn, 1000, 0, 60, 100);
  sequence.AddItem(sequence_kind::kNoteOff, 1500, 0, 60, 0);
  process_.Movie().Send("saveSequence", "Evening," + QString::fromStdString(sequence.AsText()));

  // The dialog takes the keyboard; its file name field has the focus. The name is typed without
  // its suffix, which the dialog adds.
  ASSERT_TRUE(display_.WaitForFocusedWindow("Tremolynx", 300, 20000)) << "no save dialog";
  const QString typed = process_.HomePath("evening");
  ASSERT_TRUE(display_.Xdotool({"type", "--delay", "5", typed}));
  ASSERT_TRUE(display_.Xdotool({"key", "Return"}));

  const QString saved = typed + ".mid";
  ASSERT_TRUE(WaitUntil([&] { return QFile::exists(saved); }, 20000));
  // The dialog and the splash go once the file is written.
  EXPECT_TRUE(WaitUntil([&] { return display_.VisibleWindows("Tremolynx") == 0; }, 20000));

  MidiFile data;
  data.SetFileName(QFile::encodeName(saved).toStdString());
  ASSERT_NO_THROW(data.LoadFromFile());
  ASSERT_EQ(data.TrackCount(), 17);
  // The note on channel 0 is on track 1, at 2.5 ms a tick: 1000 ms is tick 400, 1500 ms tick 600.
  std::vector<std::pair<int32_t, uint8_t>> notes;
  MidiTrackStream& track = *data.Tracks(1);
  for (int32_t i = 0; i < track.EventCount(); ++i) {
    const TrackEvent& event = *track.EventAt(i);
    if (event.event.status != 0xFF) notes.emplace_back(event.tick, event.event.status);
  }
  EXPECT_EQ(notes, (std::vector<std::pair<int32_t, uint8_t>>{{400, 0x90}, {600, 0x80}}));

  process_.Movie().Send("Quit");
  ASSERT_TRUE(process_.WaitForEnd(20000));
  EXPECT_EQ(process_.Program().exitCode(), 0);
  EXPECT_FALSE(QFile::exists(process_.LogPath())) << "the program logged an error";
}

// The file the user picks exists: the dialog asks before replacing it, and a user who declines
// keeps the file as it was.
TEST_F(ProgramSaveDialog, AsksBeforeReplacingAFileAndKeepsItWhenTheUserDeclines) {
  const QString existing = process_.HomePath("evening.mid");
  const QByteArray kept = "the user's own file";
  {
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(kept), kept.size());
  }
  ASSERT_TRUE(process_.Start(environment_));
  ASSERT_TRUE(WaitUntil([&] { return display_.VisibleWindows("Tremolynx") == 0; }, 20000));
  process_.Movie().Send("saveSequence", "Evening,");

  ASSERT_TRUE(display_.WaitForFocusedWindow("Tremolynx", 300, 20000)) << "no save dialog";
  const std::optional<QString> dialog = display_.Xdotool({"getwindowfocus"});
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(display_.Xdotool({"type", "--delay", "5", existing}));
  // The question comes up in a window of its own, under the dialog's title. A Return that only
  // closes the file name's completion list is followed by another.
  const auto question_focused = [&] {
    const std::optional<QString> focused = display_.Xdotool({"getwindowfocus"});
    return focused && *focused != *dialog &&
           display_.Xdotool({"getwindowname", *focused}) == QString("Tremolynx");
  };
  bool asked = false;
  for (int attempt = 0; attempt < 3 && !asked; ++attempt) {
    ASSERT_TRUE(display_.Xdotool({"key", "Return"}));
    asked = WaitUntil(question_focused, 3000);
  }
  ASSERT_TRUE(asked) << "not asked before replacing the file";
  // No is the question's default; then the dialog is cancelled.
  ASSERT_TRUE(display_.Xdotool({"key", "Return"}));
  ASSERT_TRUE(WaitUntil([&] { return display_.Xdotool({"getwindowfocus"}) == dialog; }, 20000));
  ASSERT_TRUE(display_.Xdotool({"key", "Escape"}));
  EXPECT_TRUE(WaitUntil([&] { return display_.VisibleWindows("Tremolynx") == 0; }, 20000));

  QFile file(existing);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), kept);
  process_.Movie().Send("Quit");
  ASSERT_TRUE(process_.WaitForEnd(20000));
  EXPECT_EQ(process_.Program().exitCode(), 0);
  EXPECT_FALSE(QFile::exists(process_.LogPath())) << "the program logged an error";
}

}  // namespace
}  // namespace tremolynx
