#include "support/midi_peer.h"

#include <RtMidi.h>

#include "platform/midi_registry.h"

namespace tremolynx::testing {

MidiPeer::MidiPeer()
    : listener_(std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "listener")),
      player_(std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "player")) {
  listener_->openVirtualPort("in");
  listener_->ignoreTypes(false, false, false);
  listener_->setCallback(&MidiPeer::Received, this);
  player_->openVirtualPort("out");
}

MidiPeer::~MidiPeer() = default;

void MidiPeer::Received(double, std::vector<unsigned char>* message, void* self) {
  auto* peer = static_cast<MidiPeer*>(self);
  std::lock_guard lock(peer->lock_);
  peer->heard_.push_back(*message);
}

size_t MidiPeer::HeardCount() {
  std::lock_guard lock(lock_);
  return heard_.size();
}

std::vector<unsigned char> MidiPeer::Heard(size_t index) {
  std::lock_guard lock(lock_);
  return heard_.at(index);
}

void MidiPeer::Play(const std::vector<unsigned char>& message) {
  player_->sendMessage(&message);
}

int FindMidiDevice(bool output, const std::string& name) {
  using platform::MidiRegistry;
  const int count = output ? MidiRegistry::OutputCount() : MidiRegistry::InputCount();
  for (int i = 0; i < count; ++i)
    if ((output ? MidiRegistry::OutputName(i) : MidiRegistry::InputName(i)) == name) return i;
  return -1;
}

}  // namespace tremolynx::testing
