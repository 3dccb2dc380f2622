#pragma once

#include <cstdint>
#include <memory>

namespace tremolynx {

class TMidiOutputPort;
class TMidiTrackStream;

// One track's route: the track, an output port of its own and how far the track has been played.
// Owned by TTrackOutputs.
class TTrackOutput {
 public:
  explicit TTrackOutput(TMidiTrackStream* track);
  ~TTrackOutput();
  TTrackOutput(const TTrackOutput&) = delete;
  TTrackOutput& operator=(const TTrackOutput&) = delete;

  TMidiTrackStream* Track;  // not owned
  std::unique_ptr<TMidiOutputPort> Port;
  int32_t NextEvent = 0;  // index of the track's first event not yet sent
};

}  // namespace tremolynx
