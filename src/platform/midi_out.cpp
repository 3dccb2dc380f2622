#include "platform/midi_out.h"

#include <utility>

namespace tremolynx::platform {

MidiOut::MidiOut(std::unique_ptr<MidiOutDevice> device, MidiCallback callback, uintptr_t instance)
    : FDevice(std::move(device)), FCallback(callback), FInstance(instance) {
  Notify(midi_message::kOutOpened);
}

MidiOut::~MidiOut() {
  FDevice.reset();
  Notify(midi_message::kOutClosed);
}

void MidiOut::Notify(uint32_t message) {
  if (FCallback != nullptr) FCallback(message, FInstance, 0, 0);
}

}  // namespace tremolynx::platform
