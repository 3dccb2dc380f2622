#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/midi_out_device.h"

class RtMidiOut;

namespace tremolynx::platform {

// An output port of the system's MIDI bus, opened through RtMidi.
class RtMidiOutputDevice : public MidiOutDevice {
 public:
  // nullptr when the port named `name` on `api` (an RtMidi::Api) is gone or will not open.
  // `drain` is how long what was sent last may still wait to go out when the device closes.
  static std::unique_ptr<MidiOutDevice> Open(int api, const std::string& name,
                                             std::chrono::microseconds drain = {});
  ~RtMidiOutputDevice() override;

  void ShortMessage(uint32_t message) noexcept override;
  void LongMessage(std::span<const uint8_t> bytes) noexcept override;
  void Reset() noexcept override;

 private:
  RtMidiOutputDevice(std::unique_ptr<RtMidiOut> out, std::chrono::microseconds drain);
  void Send(const uint8_t* bytes, size_t length) noexcept;

  std::unique_ptr<RtMidiOut> out_;
  const std::chrono::microseconds drain_;
  // steady_clock ticks of the last send; sends come from several threads.
  std::atomic<std::chrono::steady_clock::rep> last_send_ = 0;
};

}  // namespace tremolynx::platform
