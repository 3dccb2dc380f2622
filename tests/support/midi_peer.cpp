#include "support/midi_peer.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/jack/jack_midi_events.h"
#include "platform/midi_registry.h"

namespace tremolynx::testing {

MidiPeer::MidiPeer() {
  using platform::JackMidiClient;
  listener_ = JackMidiClient::Open("listener", "in", JackMidiClient::Direction::kInput,
                                   &MidiPeer::Listen, this);
  player_ = JackMidiClient::Open("player", "out", JackMidiClient::Direction::kOutput,
                                 &platform::JackMidiSender::Process, &played_);
  if (!listener_ || !player_) throw std::runtime_error("the test's JACK peer will not open");
  if (!listener_->Activate() || !player_->Activate())
    throw std::runtime_error("the test's JACK peer will not start");
}

MidiPeer::~MidiPeer() {
  listener_.reset();
  player_.reset();
}

void MidiPeer::Listen(void* port_buffer, jack_nframes_t, void* self) {
  auto* peer = static_cast<MidiPeer*>(self);
  // The test's listener may take a lock in the cycle: it only has to hear.
  platform::ForEachMidiEvent(port_buffer, [peer](std::span<const uint8_t> bytes) {
    std::lock_guard lock(peer->lock_);
    peer->heard_.emplace_back(bytes.begin(), bytes.end());
  });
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
  played_.Send(message);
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
