/*
 * Turns packed short messages, long messages and the reset sequence into byte runs that all leave
 * through Send. Open hands over a port that is already open, so out_ is never null in the methods.
 */
#include "platform/rtmidi/rtmidi_output_device.h"

#include "platform/midi_messages.h"
#include "platform/rtmidi/rtmidi_support.h"

namespace tremolynx::platform {

std::unique_ptr<MidiOutDevice> RtMidiOutputDevice::Open(const std::string& name) {
  auto out = OpenRtMidiPort<RtMidiOut>(name, "Tremolynx output");
  if (!out) return nullptr;
  return std::unique_ptr<MidiOutDevice>(new RtMidiOutputDevice(std::move(out)));
}

RtMidiOutputDevice::RtMidiOutputDevice(std::unique_ptr<RtMidiOut> out) : out_(std::move(out)) {
}

RtMidiOutputDevice::~RtMidiOutputDevice() {
  try {
    out_->closePort();
  } catch (const RtMidiError&) {
  }
}

void RtMidiOutputDevice::ShortMessage(uint32_t message) noexcept {
  // The status byte is the lowest: 0x007F3C90 unpacks to 90 3C 7F. The length is then chosen from
  // the status byte alone, so unused data bytes are not sent.
  const uint8_t bytes[3] = {static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                            static_cast<uint8_t>(message >> 16)};
  Send(bytes, static_cast<size_t>(ShortMessageLength(bytes[0])));
}

void RtMidiOutputDevice::LongMessage(std::span<const uint8_t> bytes) noexcept {
  Send(bytes.data(), bytes.size());
}

void RtMidiOutputDevice::Reset() noexcept {
  SendInstrumentReset([this](std::span<const uint8_t> message) {
    Send(message.data(), message.size());
  });
}

// The callers are noexcept too, so an RtMidiError has to end here; one that escaped would
// terminate the program.
void RtMidiOutputDevice::Send(const uint8_t* bytes, size_t length) noexcept {
  try {
    out_->sendMessage(bytes, length);
  } catch (const RtMidiError&) {
    // A failed send is ignored, as the system ignores the results of its MIDI calls.
  }
}

}  // namespace tremolynx::platform
