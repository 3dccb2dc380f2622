/*
 * Passes each message sent to the endpoint on to its openers, on the sender's thread. Open hands
 * out an Opened device and keeps a raw pointer to it in opened_, which the device's destructor
 * takes out again through Detach. Both sending and detaching hold lock_, so a device cannot go
 * away in the middle of a delivery.
 */
#include "platform/virtual/virtual_input.h"

#include <utility>
#include <vector>

#include "platform/midi_messages.h"

namespace tremolynx::platform {

class VirtualInput::Opened : public MidiInDevice {
 public:
  Opened(std::shared_ptr<VirtualInput> endpoint, MidiInListener* listener)
      : MidiInDevice(listener), endpoint_(std::move(endpoint)) {}
  ~Opened() override {
    StopDelivery();
    endpoint_->Detach(this);
  }

  using MidiInDevice::DeliverLong;
  using MidiInDevice::DeliverShort;

 private:
  // Shared ownership keeps the endpoint alive for Detach, even after the driver has removed it.
  std::shared_ptr<VirtualInput> endpoint_;
};

VirtualInput::VirtualInput(std::string name) : name_(std::move(name)) {
}

VirtualInput::~VirtualInput() = default;

void VirtualInput::SetFailOpen(bool fail) {
  std::lock_guard lock(lock_);
  fail_open_ = fail;
}

bool VirtualInput::IsOpen() const {
  std::lock_guard lock(lock_);
  return !opened_.empty();
}

size_t VirtualInput::OpenerCount() const {
  std::lock_guard lock(lock_);
  return opened_.size();
}

bool VirtualInput::Send(uint8_t status, uint8_t data1, uint8_t data2) {
  std::lock_guard lock(lock_);
  if (opened_.empty()) return false;
  // Delivered under lock_, which is not recursive: a listener must not close its device or call
  // this endpoint from within the delivery.
  for (Opened* opened : opened_) opened->DeliverShort(PackShortMessage(status, data1, data2));
  return true;
}

bool VirtualInput::SendSysex(std::span<const uint8_t> bytes) {
  std::lock_guard lock(lock_);
  if (opened_.empty()) return false;
  bool whole = true;
  // The delivery stands before the && so that a later opener still gets the message after an
  // earlier one failed: results true, false, true give false, with all three served.
  for (Opened* opened : opened_) whole = opened->DeliverLong(bytes) && whole;
  return whole;
}

std::unique_ptr<MidiInDevice> VirtualInput::Open(MidiInListener* listener) {
  std::lock_guard lock(lock_);
  if (fail_open_) return nullptr;
  // shared_from_this needs an endpoint already owned by a shared_ptr, as AddInput makes it.
  auto device = std::make_unique<Opened>(shared_from_this(), listener);
  opened_.push_back(device.get());
  return device;
}

void VirtualInput::Detach(Opened* device) {
  std::lock_guard lock(lock_);
  std::erase(opened_, device);
}

}  // namespace tremolynx::platform
