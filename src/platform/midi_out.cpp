#include "platform/midi_out.h"

#include <utility>

namespace tremolynx::platform {

MidiOut::MidiOut(std::unique_ptr<MidiOutDevice> device, MidiCallback callback, uintptr_t instance)
    : device_(std::move(device)), callback_(callback), instance_(instance) {
  Notify(midi_message::kOutOpened);
}

MidiOut::~MidiOut() {
  device_.reset();
  Notify(midi_message::kOutClosed);
}

void MidiOut::Notify(uint32_t message) {
  if (callback_ != nullptr) callback_(message, instance_, 0, 0);
}

}  // namespace tremolynx::platform
