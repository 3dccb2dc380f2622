#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "midi/event_data.h"
#include "playback/track_output.h"

namespace tremolynx {

class TMidiData;
class TMidiIterator;

// Reports an event the iterator sent: the iterator, the track output's index, the event.
using TOnEvent = std::function<void(TMidiIterator* sender, int32_t port, const TEventData& data)>;

// Routes the tracks of one TMidiData to output ports: while active, one TTrackOutput per track,
// each with its own port on DefaultOutputPort (ports of one device share it, so all tracks
// normally play through the device the host uses too).
//
// Threads: Active, MidiData and the bulk operations belong to the user-interface thread; while
// the player runs, its timer thread walks the outputs and moves their NextEvent. The host stops
// the player before it switches the routing off.
class TTrackOutputs {
 public:
  TTrackOutputs();
  ~TTrackOutputs();
  TTrackOutputs(const TTrackOutputs&) = delete;
  TTrackOutputs& operator=(const TTrackOutputs&) = delete;

  bool Active() const { return FActive; }
  // true creates an output per track of MidiData, opening each port on DefaultOutputPort; a port
  // that cannot be opened raises "Unable to open port" and the routing stays active with the
  // outputs made so far (the failing one inactive). false frees the outputs in index order, each
  // port pausing for its drain.
  void SetActive(bool value);

  TMidiData* MidiData() const { return FMidiData; }
  // A different file rebuilds the outputs.
  void SetMidiData(TMidiData* value);

  int32_t DefaultOutputPort = 0;  // used by outputs created from now on
  TOnEvent OnEvent;

  int32_t Count() const { return static_cast<int32_t>(FOutputs.size()); }
  // nullptr when index is out of range.
  TTrackOutput* Outputs(int32_t index) const;

  void AllNotesOff();
  void ResetControllers();
  void RewindTracks();
  // Each track's program on its channel, where the device's record differs.
  void SendPatches();

 private:
  void CreateOutputs();

  bool FActive = false;
  TMidiData* FMidiData = nullptr;
  std::vector<std::unique_ptr<TTrackOutput>> FOutputs;
};

}  // namespace tremolynx
