#include "playback/track_output.h"

#include "ports/midi_output_port.h"

namespace tremolynx {

TrackOutput::TrackOutput(MidiTrackStream* track)
    : Track(track), Port(std::make_unique<MidiOutputPort>()) {
}

TrackOutput::~TrackOutput() = default;

}  // namespace tremolynx
