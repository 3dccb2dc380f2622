/*
 * Ties a track to its own, initially inactive port.
 */
#include "playback/track_output.h"

#include "ports/midi_output_port.h"

namespace tremolynx {

TrackOutput::TrackOutput(MidiTrackStream* track)
    : track(track), port(std::make_unique<MidiOutputPort>()) {
}

// Deleting the port needs its complete type, included here.
TrackOutput::~TrackOutput() = default;

}  // namespace tremolynx
