/*
 * Ties the owner's open and close events to a device's lifetime; on_close runs after the device is
 * destroyed.
 */
#include "platform/midi_out.h"

#include <utility>

namespace tremolynx::platform {

MidiOut::MidiOut(std::unique_ptr<MidiOutDevice> device, MidiOutEvents events)
    : device_(std::move(device)), events_(std::move(events)) {
  if (events_.on_open) events_.on_open();
}

MidiOut::~MidiOut() {
  device_.reset();
  if (events_.on_close) events_.on_close();
}

}  // namespace tremolynx::platform
