#pragma once

#include <memory>
#include <string>

#include "platform/jack/jack_midi_client.h"
#include "platform/jack/jack_midi_sender.h"
#include "platform/midi_out_device.h"

namespace tremolynx::platform {

// An output device on the JACK server: a client of ours with one output port, connected to the
// device's input port. Messages go out at the server's next cycle.
class JackOutputDevice : public MidiOutDevice {
 public:
  // nullptr when no server runs, the client will not open or `target` ("client:port") is gone.
  static std::unique_ptr<MidiOutDevice> Open(const std::string& client_name,
                                             const std::string& target);
  // Closes once what was sent has gone out (the releases a closing port sends among it), or
  // after a second when the server stops taking it.
  ~JackOutputDevice() override;

  void ShortMessage(uint32_t message) noexcept override;
  void LongMessage(std::span<const uint8_t> bytes) noexcept override;
  void Reset() noexcept override;

 private:
  JackOutputDevice() = default;
  void WaitUntilSent() const;

  // Declared before the client, which is destroyed first (see JackMidiClient).
  JackMidiSender sender_;
  std::unique_ptr<JackMidiClient> client_;
};

}  // namespace tremolynx::platform
