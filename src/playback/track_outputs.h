#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "midi/event_data.h"
#include "playback/track_output.h"

namespace tremolynx {

class MidiFile;
class MidiIterator;

// Reports an event the iterator sent: the iterator, the track output's index, the event.
using EventCallback =
    std::function<void(MidiIterator* iterator, int32_t port, const EventData& data)>;

// Routes the tracks of one MidiFile to output ports: while active, one TrackOutput per track,
// each with its own port on DefaultOutputPort (ports of one device share it, so all tracks
// normally play through the device the host uses too).
//
// Threads: Active, File and the bulk operations belong to the user-interface thread; while
// the player runs, its timer thread walks the outputs and moves their NextEvent. The host stops
// the player before it switches the routing off.
class TrackOutputs {
 public:
  TrackOutputs();
  ~TrackOutputs();
  TrackOutputs(const TrackOutputs&) = delete;
  TrackOutputs& operator=(const TrackOutputs&) = delete;

  bool Active() const { return active_; }
  // true creates an output per track of File, opening each port on DefaultOutputPort; a port
  // that cannot be opened raises "Unable to open port" and the routing stays active with the
  // outputs made so far (the failing one inactive). false frees the outputs in index order,
  // without a drain pause: the track ports send no long messages.
  void SetActive(bool value);

  MidiFile* File() const { return file_; }
  // A different file rebuilds the outputs.
  void SetFile(MidiFile* value);

  int32_t default_output_port = 0;  // used by outputs created from now on
  EventCallback on_event;

  int32_t Count() const { return static_cast<int32_t>(outputs_.size()); }
  // nullptr when index is out of range.
  TrackOutput* Outputs(int32_t index) const;

  void AllNotesOff();
  void ResetControllers();
  void RewindTracks();
  // Each track's program on its channel, where the device's record differs.
  void SendPatches();

 private:
  void CreateOutputs();

  bool active_ = false;
  MidiFile* file_ = nullptr;
  std::vector<std::unique_ptr<TrackOutput>> outputs_;
};

}  // namespace tremolynx
