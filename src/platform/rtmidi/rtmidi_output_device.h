#pragma once

#include <memory>
#include <string>

#include "platform/midi_out_device.h"

class RtMidiOut;

namespace tremolynx::platform {

// An output port of the ALSA sequencer, opened through RtMidi. Each message goes to the sequencer
// as it is sent, so closing loses none.
class RtMidiOutputDevice : public MidiOutDevice {
 public:
  // nullptr when the port named `name` is gone or will not open.
  static std::unique_ptr<MidiOutDevice> Open(const std::string& name);
  ~RtMidiOutputDevice() override;

  void ShortMessage(uint32_t message) noexcept override;
  void LongMessage(std::span<const uint8_t> bytes) noexcept override;
  void Reset() noexcept override;

 private:
  explicit RtMidiOutputDevice(std::unique_ptr<RtMidiOut> out);
  void Send(const uint8_t* bytes, size_t length) noexcept;

  std::unique_ptr<RtMidiOut> out_;
};

}  // namespace tremolynx::platform
