#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/jack/jack_midi_client.h"
#include "platform/midi_in_device.h"

namespace tremolynx::platform {

// An input device on the JACK server: a client of ours with one input port, connected from the
// device's output port. The listener hears on the server's thread, in the cycle that brought the
// message; a system-exclusive message that comes in pieces is put together first.
class JackInputDevice : public MidiInDevice {
 public:
  // nullptr when no server runs, the client will not open or `source` ("client:port") is gone.
  static std::unique_ptr<MidiInDevice> Open(const std::string& client_name,
                                            const std::string& source, MidiInListener* listener);
  ~JackInputDevice() override;

  // A system-exclusive message longer than this is dropped rather than put together.
  static constexpr size_t kMaxSysexLength = 1024 * 1024;

 private:
  explicit JackInputDevice(MidiInListener* listener);
  static void Process(void* port_buffer, jack_nframes_t frames, void* self);
  void Received(std::span<const uint8_t> bytes);
  void ContinueSysex(std::span<const uint8_t> bytes);

  // Touched by the server's thread only.
  std::vector<uint8_t> sysex_;
  bool in_sysex_ = false;
  // Destroyed first (see JackMidiClient), and explicitly so in the destructor.
  std::unique_ptr<JackMidiClient> client_;
};

}  // namespace tremolynx::platform
