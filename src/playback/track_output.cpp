#include "playback/track_output.h"

#include "ports/midi_output_port.h"

namespace tremolynx {

TTrackOutput::TTrackOutput(TMidiTrackStream* track)
    : Track(track), Port(std::make_unique<TMidiOutputPort>()) {
}

TTrackOutput::~TTrackOutput() = default;

}  // namespace tremolynx
