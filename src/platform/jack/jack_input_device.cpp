#include "platform/jack/jack_input_device.h"

#include "platform/jack/jack_midi_events.h"
#include "platform/midi_messages.h"

namespace tremolynx::platform {

std::unique_ptr<MidiInDevice> JackInputDevice::Open(const std::string& client_name,
                                                    const std::string& source,
                                                    MidiInListener* listener) {
  std::unique_ptr<JackInputDevice> device(new JackInputDevice(listener));
  device->client_ =
      JackMidiClient::Open(client_name, "Tremolynx input", JackMidiClient::Direction::kInput,
                           &JackInputDevice::Process, device.get());
  if (!device->client_ || !device->client_->Activate() || !device->client_->ConnectTo(source))
    return nullptr;
  return device;
}

JackInputDevice::JackInputDevice(MidiInListener* listener) : MidiInDevice(listener) {
  // The size of a receive buffer: most messages are put together without allocating.
  sysex_.reserve(64 * 1024);
}

JackInputDevice::~JackInputDevice() {
  StopDelivery();
  // Once the client is gone no cycle runs, so sysex_ and this object are no longer read.
  client_.reset();
}

void JackInputDevice::Process(void* port_buffer, jack_nframes_t, void* self) {
  auto* device = static_cast<JackInputDevice*>(self);
  ForEachMidiEvent(port_buffer,
                   [device](std::span<const uint8_t> bytes) { device->Received(bytes); });
}

void JackInputDevice::Received(std::span<const uint8_t> bytes) {
  const uint8_t status = bytes[0];
  if (status >= 0xF8) {  // real-time messages may come between the pieces of system exclusive
    DeliverShort(PackShortMessage(status, 0, 0));
    return;
  }
  if (in_sysex_ && status < 0x80) {
    ContinueSysex(bytes);
    return;
  }
  in_sysex_ = false;  // any other status cuts an unfinished system-exclusive message short
  if (status == 0xF0) {
    if (bytes.back() == 0xF7) {
      DeliverLong(bytes);
      return;
    }
    sysex_.clear();
    in_sysex_ = true;
    ContinueSysex(bytes);
    return;
  }
  if (status < 0x80) return;  // data without a status: nothing to deliver
  const uint8_t data1 = bytes.size() > 1 ? bytes[1] : 0;
  const uint8_t data2 = bytes.size() > 2 ? bytes[2] : 0;
  DeliverShort(PackShortMessage(status, data1, data2));
}

void JackInputDevice::ContinueSysex(std::span<const uint8_t> bytes) {
  if (sysex_.size() + bytes.size() > kMaxSysexLength) {
    in_sysex_ = false;
    return;
  }
  sysex_.insert(sysex_.end(), bytes.begin(), bytes.end());
  if (sysex_.back() != 0xF7) return;
  in_sysex_ = false;
  DeliverLong(sysex_);
}

}  // namespace tremolynx::platform
