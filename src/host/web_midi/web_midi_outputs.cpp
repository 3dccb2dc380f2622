/*
 * Routes each message to its device's port through a map that Open adds to and nothing erases
 * from. The lock covers finding a port in Send, not sending through it.
 */
#include "host/web_midi/web_midi_outputs.h"

#include "midi/event_data.h"
#include "platform/midi_registry.h"
#include "ports/midi_output_port.h"

namespace tremolynx {

WebMidiOutputs::WebMidiOutputs() = default;

// Defined here because unique_ptr needs the complete MidiOutputPort to delete it.
WebMidiOutputs::~WebMidiOutputs() = default;

void WebMidiOutputs::Open(int device) {
  {
    std::lock_guard lock(lock_);
    if (ports_.count(device) > 0) return;
  }
  auto port = std::make_unique<MidiOutputPort>();
  port->SetPortId(device);
  // Raises when the device does not open; the port goes with it.
  port->SetActive(true);
  // Not held while the device opened, so sends to other ports could go on meanwhile.
  std::lock_guard lock(lock_);
  ports_.emplace(device, std::move(port));
}

MidiOutputPort* WebMidiOutputs::Port(int device) const {
  std::lock_guard lock(lock_);
  const auto found = ports_.find(device);
  return found == ports_.end() ? nullptr : found->second.get();
}

void WebMidiOutputs::Send(int device, std::span<const uint8_t> message) {
  MidiOutputPort* port = Port(device);
  if (port == nullptr || message.empty()) return;
  if (message[0] >= 0xF0) {
    port->OutSystemMessage(message);
    return;
  }
  // Missing data bytes become 0: C0 05 is passed on as 0xC0, 5, 0.
  port->OutEvent(EventData(message[0], message.size() > 1 ? message[1] : 0,
                           message.size() > 2 ? message[2] : 0));
}

void WebMidiOutputs::FollowDevices() {
  std::lock_guard lock(lock_);
  for (auto& [device, port] : ports_) {
    const bool present = platform::MidiRegistry::OutputPresent(device);
    if (!present && port->Active()) {
      port->SetActive(false);
    } else if (present && !port->Active()) {
      try {
        port->SetActive(true);
      } catch (const MidiOutputPortError&) {
        // Stays inactive: the next send tells nothing either, as to a device that went.
      }
    }
  }
}

void WebMidiOutputs::ReleaseNotes() {
  std::lock_guard lock(lock_);
  // A Send already past its lookup could still start a note, so WebMidiSession shuts its scheduler
  // down first.
  for (auto& [device, port] : ports_) port->AllNotesOff();
}

}  // namespace tremolynx
