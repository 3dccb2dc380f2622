#include "support/midi_peer.h"

#include <RtMidi.h>

#include <chrono>
#include <thread>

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
  // A JACK client that the listing opens may time out on a busy machine, and that listing then
  // has no JACK port at all: the devices are looked for again, a few seconds long. Numbers stay
  // as they were given, so a device found later has the number a fresh listing gives it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const int count = output ? MidiRegistry::OutputCount() : MidiRegistry::InputCount();
    for (int i = 0; i < count; ++i) {
      const bool present = output ? MidiRegistry::OutputPresent(i) : MidiRegistry::InputPresent(i);
      if (present && (output ? MidiRegistry::OutputName(i) : MidiRegistry::InputName(i)) == name)
        return i;
    }
    if (std::chrono::steady_clock::now() > give_up) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    MidiRegistry::Refresh();
  }
}

}  // namespace tremolynx::testing
