#pragma once

#include <cstdint>
#include <memory>

namespace tremolynx {

class MidiOutputPort;
class MidiTrackStream;

// One track's route: the track, an output port of its own and how far the track has been played.
// Owned by TrackOutputs.
class TrackOutput {
 public:
  explicit TrackOutput(MidiTrackStream* track);
  ~TrackOutput();
  TrackOutput(const TrackOutput&) = delete;
  TrackOutput& operator=(const TrackOutput&) = delete;

  MidiTrackStream* track;  // not owned
  std::unique_ptr<MidiOutputPort> port;
  int32_t next_event = 0;  // index of the track's first event not yet sent
};

}  // namespace tremolynx
