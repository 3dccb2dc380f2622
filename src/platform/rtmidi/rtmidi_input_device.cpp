/*
 * Opens a port by name, points RtMidi's callback at the device and passes each message on as
 * either a long or a packed short one. The device must exist before the callback is set, because
 * its address is the callback's context.
 */
#include "platform/rtmidi/rtmidi_input_device.h"

#include "platform/rtmidi/rtmidi_support.h"

namespace tremolynx::platform {

std::unique_ptr<MidiInDevice> RtMidiInputDevice::Open(const std::string& name,
                                                      MidiInListener* listener) {
  auto in = OpenRtMidiPort<RtMidiIn>(name, "Tremolynx input");
  if (!in) return nullptr;
  std::unique_ptr<RtMidiInputDevice> device(new RtMidiInputDevice(listener));
  try {
    // Everything is wanted: system exclusive, timing clock and active sensing included.
    in->ignoreTypes(false, false, false);
    in->setCallback(&Received, device.get());
  } catch (const RtMidiError&) {
    return nullptr;
  }
  // A message may arrive before this assignment; Received does not use in_, so that does no harm.
  device->in_ = std::move(in);
  return device;
}

RtMidiInputDevice::RtMidiInputDevice(MidiInListener* listener) : MidiInDevice(listener) {
}

RtMidiInputDevice::~RtMidiInputDevice() {
  StopDelivery();
  // in_ is still null when Open gave up while setting the callback.
  if (!in_) return;
  try {
    // Closing joins RtMidi's thread, so no callback runs once this returns.
    in_->cancelCallback();
    in_->closePort();
  } catch (const RtMidiError&) {
  }
}

void RtMidiInputDevice::Received(double, std::vector<unsigned char>* message, void* self) {
  if (message == nullptr || message->empty()) return;
  auto* device = static_cast<RtMidiInputDevice*>(self);
  const auto& bytes = *message;
  if (bytes[0] == 0xF0) {
    device->DeliverLong(bytes);
    return;
  }
  // Missing data bytes count as zero: C0 05 is packed from 0xC0, 5 and 0.
  const uint8_t data1 = bytes.size() > 1 ? bytes[1] : 0;
  const uint8_t data2 = bytes.size() > 2 ? bytes[2] : 0;
  device->DeliverShort(PackShortMessage(bytes[0], data1, data2));
}

}  // namespace tremolynx::platform
