#include "playback/track_outputs.h"

#include "midi/midi_data.h"
#include "ports/midi_output_port.h"

namespace tremolynx {

TTrackOutputs::TTrackOutputs() = default;

TTrackOutputs::~TTrackOutputs() {
  SetActive(false);
}

void TTrackOutputs::SetActive(bool value) {
  if (value == FActive) return;
  FActive = value;
  if (value) {
    CreateOutputs();
    return;
  }
  while (!FOutputs.empty()) FOutputs.erase(FOutputs.begin());
}

void TTrackOutputs::CreateOutputs() {
  if (FMidiData == nullptr) return;
  for (int32_t i = 0; i < FMidiData->TrackCount(); ++i) {
    auto& output = FOutputs.emplace_back(std::make_unique<TTrackOutput>(FMidiData->Tracks(i)));
    output->Port->SetPortId(DefaultOutputPort);
    output->Port->SetActive(true);  // may raise; the outputs made so far stay
  }
}

void TTrackOutputs::SetMidiData(TMidiData* value) {
  if (value == FMidiData) return;
  const bool wasActive = FActive;
  SetActive(false);
  FMidiData = value;
  SetActive(wasActive);
}

TTrackOutput* TTrackOutputs::Outputs(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return FOutputs[static_cast<size_t>(index)].get();
}

void TTrackOutputs::AllNotesOff() {
  for (auto& output : FOutputs) output->Port->AllNotesOff();
}

void TTrackOutputs::ResetControllers() {
  for (auto& output : FOutputs) output->Port->ResetControllers();
}

void TTrackOutputs::RewindTracks() {
  for (auto& output : FOutputs) output->NextEvent = 0;
}

void TTrackOutputs::SendPatches() {
  for (auto& output : FOutputs)
    output->Port->PatchChange(output->Track->Bank(), output->Track->Patch(),
                              output->Track->Channel());
}

}  // namespace tremolynx
