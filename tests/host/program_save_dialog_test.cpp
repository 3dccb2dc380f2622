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

TEST(ProgramSaveDialog, SavesTheSequenceUnderTheNameTheUserTypes) {
  testing::XDisplay display;
  if (!display.Running()) GTEST_SKIP() << "no Xvfb or xdotool here";
  testing::ProgramProcess process(TREMOLYNX_EXECUTABLE, TREMOLYNX_MOVIE);
  ASSERT_TRUE(process.Installed());
  QProcessEnvironment environment;
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("DISPLAY", display.Name());
  ASSERT_TRUE(process.Start(environment));

  // The splash goes first, so that the windows seen later are the dialog's.
  ASSERT_TRUE(WaitUntil([&] { return display.VisibleWindows("Tremolynx") == 0; }, 20000));
  MidiSequence sequence;
  sequence.AddItem(sequence_kind::kNoteOn, 1000, 0, 60, 100);
  sequence.AddItem(sequence_kind::kNoteOff, 1500, 0, 60, 0);
  process.Movie().Send("saveSequence", "Evening," + QString::fromStdString(sequence.AsText()));

  // The dialog takes the keyboard; its file name field has the focus. The name is typed without
  // its suffix, which the dialog adds.
  ASSERT_TRUE(display.WaitForFocusedWindow("Tremolynx", 300, 20000)) << "no save dialog";
  const QString typed = process.HomePath("evening");
  ASSERT_TRUE(display.Xdotool({"type", "--delay", "5", typed}));
  ASSERT_TRUE(display.Xdotool({"key", "Return"}));

  const QString saved = typed + ".mid";
  ASSERT_TRUE(WaitUntil([&] { return QFile::exists(saved); }, 20000));
  // The dialog and the splash go once the file is written.
  EXPECT_TRUE(WaitUntil([&] { return display.VisibleWindows("Tremolynx") == 0; }, 20000));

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

  process.Movie().Send("Quit");
  ASSERT_TRUE(process.WaitForEnd(20000));
  EXPECT_EQ(process.Program().exitCode(), 0);
  EXPECT_FALSE(QFile::exists(process.LogPath())) << "the program logged an error";
}

}  // namespace
}  // namespace tremolynx
