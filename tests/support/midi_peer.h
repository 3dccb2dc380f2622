#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/jack/jack_midi_client.h"
#include "platform/jack/jack_midi_sender.h"

namespace tremolynx::testing {

// The far side of a MIDI bus test: two JACK clients of their own, "listener" with a port "in"
// that records what reaches it, and "player" with a port "out" that plays into the bus. Needs a
// running JackServer.
class MidiPeer {
 public:
  static constexpr const char* kListenerPort = "listener:in";
  static constexpr const char* kPlayerPort = "player:out";

  MidiPeer();
  ~MidiPeer();

  size_t HeardCount();
  std::vector<unsigned char> Heard(size_t index);
  void Play(const std::vector<unsigned char>& message);

 private:
  static void Listen(void* port_buffer, jack_nframes_t frames, void* self);

  std::mutex lock_;
  std::vector<std::vector<unsigned char>> heard_;
  platform::JackMidiSender played_;
  // Destroyed before what their cycles use.
  std::unique_ptr<platform::JackMidiClient> listener_;
  std::unique_ptr<platform::JackMidiClient> player_;
};

// The registry's number of the device called `name` (looked for again for up to 10 s while the
// listing lacks it), or -1.
int FindMidiDevice(bool output, const std::string& name);

}  // namespace tremolynx::testing
