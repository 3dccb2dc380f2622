/*
 * Checks when TrackOutputs builds, rebuilds and drops its per-track outputs, and what they send.
 * Activating fills the list from the current file, deactivating empties it, and setting another
 * file while active replaces it at once. Each output points at a track of a file the test owns, so
 * the file is declared first and outlives the outputs.
 */
#include "playback/track_outputs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "midi/midi_track_stream.h"
#include "ports/midi_output_port.h"
#include "support/midi_file_builder.h"
#include "support/virtual_midi_fixture.h"

namespace tremolynx {
namespace {

using Sent = std::vector<platform::VirtualOutput::Bytes>;
using testing::MidiFileBuilder;

using TrackOutputsTest = VirtualMidiTest;

TEST_F(TrackOutputsTest, GivesEveryTrackAPortOfItsOwnOnOneSharedDevice) {
  MidiFileBuilder file(96, 5);
  TrackOutputs outputs;
  outputs.SetFile(&file.Data());
  outputs.SetActive(true);
  // Activating twice must change nothing: the count stays 5 and the device is opened once for all
  // five ports.
  outputs.SetActive(true);
  ASSERT_EQ(outputs.Count(), 5);
  EXPECT_EQ(outputs.Outputs(4)->track, file.Data().Tracks(4));
  EXPECT_EQ(outputs.Outputs(5), nullptr);
  EXPECT_EQ(outputs_[0]->OpenCount(), 1);

  outputs.default_output_port = 1;  // existing outputs stay where they are
  EXPECT_EQ(outputs.Outputs(0)->port->PortId(), 0);
  outputs.SetActive(false);
  EXPECT_EQ(outputs.Count(), 0);
  EXPECT_FALSE(outputs_[0]->IsOpen());
  // The default port is read when outputs are built, so port 1 shows up only after this rebuild.
  outputs.SetActive(true);
  EXPECT_EQ(outputs.Outputs(0)->port->PortId(), 1);
}

TEST_F(TrackOutputsTest, ANewFileRebuildsTheOutputsFromTheStart) {
  MidiFileBuilder first(96, 2), second(96, 3);
  TrackOutputs outputs;
  outputs.SetFile(&first.Data());
  outputs.SetActive(true);
  // Moved off 0 so that an output carried over from the first file would be noticed below.
  outputs.Outputs(1)->next_event = 2;
  outputs.SetFile(&second.Data());
  ASSERT_EQ(outputs.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(outputs.Outputs(i)->next_event, 0);
  outputs.Outputs(2)->next_event = 1;
  outputs.RewindTracks();
  EXPECT_EQ(outputs.Outputs(2)->next_event, 0);
}

TEST_F(TrackOutputsTest, SendPatchesSendsEachTracksProgramWhereItDiffers) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("tremolynx-patches-" + std::to_string(getpid()) + ".mid");
  MidiFileBuilder file(96, 2);
  // Track 0 asks for program 5 on channel 2, track 1 for program 0 on channel 3.
  file.Event(0, 0, 0xC2, 5).Event(1, 0, 0xC3, 0);
  auto loaded = file.SavedAndLoaded(path.string());
  std::filesystem::remove(path);
  TrackOutputs outputs;
  outputs.SetFile(loaded.get());
  outputs.SetActive(true);
  outputs.SendPatches();
  // The device is at program 5 by now, so the second call adds no message.
  outputs.SendPatches();
  EXPECT_EQ(outputs_[0]->Sent(), (Sent{{0xC2, 5, 0}}));  // program 0 is already there
}

TEST_F(TrackOutputsTest, AFailingPortLeavesTheOutputsMadeSoFar) {
  outputs_[2]->SetFailOpen(true);
  MidiFileBuilder file(96, 3);
  TrackOutputs outputs;
  outputs.default_output_port = 2;
  outputs.SetFile(&file.Data());
  EXPECT_THROW(outputs.SetActive(true), MidiOutputPortError);
  EXPECT_TRUE(outputs.Active());
  // The first track's port throws, which ends the build: one output of three exists, with its port
  // inactive.
  ASSERT_EQ(outputs.Count(), 1);
  EXPECT_FALSE(outputs.Outputs(0)->port->Active());
}

}  // namespace
}  // namespace tremolynx
