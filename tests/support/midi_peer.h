#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RtMidiIn;
class RtMidiOut;

namespace tremolynx::testing {

// The far side of a MIDI bus test: two virtual JACK ports made with RtMidi, "listener:in", which
// records what reaches it, and "player:out", which plays into the bus. Needs a running JackServer.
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
  static void Received(double, std::vector<unsigned char>* message, void* self);

  std::mutex lock_;
  std::vector<std::vector<unsigned char>> heard_;
  std::unique_ptr<RtMidiIn> listener_;
  std::unique_ptr<RtMidiOut> player_;
};

// The registry's number of the device called `name` (looked for again for up to 10 s while the
// listing lacks it), or -1.
int FindMidiDevice(bool output, const std::string& name);

}  // namespace tremolynx::testing
