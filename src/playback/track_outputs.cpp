#include "playback/track_outputs.h"

#include "midi/midi_file.h"
#include "ports/midi_output_port.h"

namespace tremolynx {

TrackOutputs::TrackOutputs() = default;

TrackOutputs::~TrackOutputs() {
  SetActive(false);
}

void TrackOutputs::SetActive(bool value) {
  if (value == active_) return;
  active_ = value;
  if (value) {
    CreateOutputs();
    return;
  }
  while (!outputs_.empty()) outputs_.erase(outputs_.begin());
}

void TrackOutputs::CreateOutputs() {
  if (file_ == nullptr) return;
  for (int32_t i = 0; i < file_->TrackCount(); ++i) {
    auto& output = outputs_.emplace_back(std::make_unique<TrackOutput>(file_->Tracks(i)));
    // A track's port sends channel messages only, so it has no long message to drain when the
    // routing is switched off, which pausing and stopping a file do on the user-interface thread:
    // no drain pause there (it cost 50 ms per track, holding up every command).
    output->port->SetSysexLatency(0);
    output->port->SetPortId(default_output_port);
    output->port->SetActive(true);  // may raise; the outputs made so far stay
  }
}

void TrackOutputs::SetFile(MidiFile* value) {
  if (value == file_) return;
  const bool was_active = active_;
  SetActive(false);
  file_ = value;
  SetActive(was_active);
}

TrackOutput* TrackOutputs::Outputs(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return outputs_[static_cast<size_t>(index)].get();
}

void TrackOutputs::AllNotesOff() {
  for (auto& output : outputs_) output->port->AllNotesOff();
}

void TrackOutputs::ResetControllers() {
  for (auto& output : outputs_) output->port->ResetControllers();
}

void TrackOutputs::RewindTracks() {
  for (auto& output : outputs_) output->next_event = 0;
}

void TrackOutputs::SendPatches() {
  for (auto& output : outputs_)
    output->port->PatchChange(output->track->Bank(), output->track->Patch(),
                              output->track->Channel());
}

}  // namespace tremolynx
