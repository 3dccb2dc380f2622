#include "platform/rtmidi/rtmidi_output_device.h"

#include <thread>

#include "platform/midi_messages.h"
#include "platform/rtmidi/rtmidi_support.h"

namespace tremolynx::platform {

std::unique_ptr<MidiOutDevice> RtMidiOutputDevice::Open(int api, const std::string& name,
                                                        std::chrono::microseconds drain) {
  auto out = OpenRtMidiPort<RtMidiOut>(api, name, "Tremolynx output");
  if (!out) return nullptr;
  return std::unique_ptr<MidiOutDevice>(new RtMidiOutputDevice(std::move(out), drain));
}

RtMidiOutputDevice::RtMidiOutputDevice(std::unique_ptr<RtMidiOut> out,
                                       std::chrono::microseconds drain)
    : out_(std::move(out)), drain_(drain) {
}

RtMidiOutputDevice::~RtMidiOutputDevice() {
  // On JACK, a message waits in RtMidi's buffer for the client's next cycle, and closing the port
  // waits for one cycle only, which may be one that began before the last messages were written
  // (the releases a closing port sends): they would be lost, and the instrument would keep
  // sounding. A few cycles' wait after the last send lets them out first.
  if (drain_.count() > 0)
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
                                      std::chrono::steady_clock::duration(last_send_.load())) +
                                  drain_);
  try {
    out_->closePort();
  } catch (const RtMidiError&) {
  }
}

void RtMidiOutputDevice::ShortMessage(uint32_t message) noexcept {
  const uint8_t bytes[3] = {static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                            static_cast<uint8_t>(message >> 16)};
  Send(bytes, static_cast<size_t>(ShortMessageLength(bytes[0])));
}

void RtMidiOutputDevice::LongMessage(std::span<const uint8_t> bytes) noexcept {
  Send(bytes.data(), bytes.size());
}

void RtMidiOutputDevice::Reset() noexcept {
  // What a device reset means for an external instrument: sustain off and every note off, on
  // every channel.
  for (uint8_t channel = 0; channel < 16; ++channel) {
    const uint8_t sustain_off[3] = {static_cast<uint8_t>(0xB0 + channel), 64, 0};
    const uint8_t all_notes_off[3] = {static_cast<uint8_t>(0xB0 + channel), 123, 0};
    Send(sustain_off, 3);
    Send(all_notes_off, 3);
  }
}

void RtMidiOutputDevice::Send(const uint8_t* bytes, size_t length) noexcept {
  last_send_ = std::chrono::steady_clock::now().time_since_epoch().count();
  try {
    out_->sendMessage(bytes, length);
  } catch (const RtMidiError&) {
    // A failed send is ignored, as the system ignores the results of its MIDI calls.
  }
}

}  // namespace tremolynx::platform
