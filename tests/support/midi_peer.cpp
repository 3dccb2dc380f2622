#include "support/midi_peer.h"

#include <RtMidi.h>

#include "platform/midi_registry.h"

namespace tremolynx::testing {

MidiPeer::MidiPeer()
    : FListener(std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "listener")),
      FPlayer(std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "player")) {
  FListener->openVirtualPort("in");
  FListener->ignoreTypes(false, false, false);
  FListener->setCallback(&MidiPeer::Received, this);
  FPlayer->openVirtualPort("out");
}

MidiPeer::~MidiPeer() = default;

void MidiPeer::Received(double, std::vector<unsigned char>* message, void* self) {
  auto* peer = static_cast<MidiPeer*>(self);
  std::lock_guard lock(peer->FLock);
  peer->FHeard.push_back(*message);
}

size_t MidiPeer::HeardCount() {
  std::lock_guard lock(FLock);
  return FHeard.size();
}

std::vector<unsigned char> MidiPeer::Heard(size_t index) {
  std::lock_guard lock(FLock);
  return FHeard.at(index);
}

void MidiPeer::Play(const std::vector<unsigned char>& message) {
  FPlayer->sendMessage(&message);
}

int FindMidiDevice(bool output, const std::string& name) {
  using platform::MidiRegistry;
  const int count = output ? MidiRegistry::OutputCount() : MidiRegistry::InputCount();
  for (int i = 0; i < count; ++i)
    if ((output ? MidiRegistry::OutputName(i) : MidiRegistry::InputName(i)) == name) return i;
  return -1;
}

}  // namespace tremolynx::testing
