#include "platform/virtual/virtual_input.h"

#include <utility>

#include "platform/midi_messages.h"

namespace tremolynx::platform {

class VirtualInput::Opened : public MidiInDevice {
 public:
  Opened(std::shared_ptr<VirtualInput> endpoint, MidiCallback callback, uintptr_t instance)
      : MidiInDevice(callback, instance), FEndpoint(std::move(endpoint)) {}
  ~Opened() override {
    StopDelivery();
    FEndpoint->Detach(this);
  }

  using MidiInDevice::DeliverLong;
  using MidiInDevice::DeliverShort;

 private:
  std::shared_ptr<VirtualInput> FEndpoint;
};

VirtualInput::VirtualInput(std::string name) : FName(std::move(name)) {
}

VirtualInput::~VirtualInput() = default;

void VirtualInput::SetFailOpen(bool fail) {
  std::lock_guard lock(FLock);
  FFailOpen = fail;
}

bool VirtualInput::IsOpen() const {
  std::lock_guard lock(FLock);
  return FOpened != nullptr;
}

bool VirtualInput::Send(uint8_t status, uint8_t data1, uint8_t data2) {
  std::lock_guard lock(FLock);
  if (FOpened == nullptr) return false;
  FOpened->DeliverShort(PackShortMessage(status, data1, data2));
  return true;
}

bool VirtualInput::SendSysex(std::span<const uint8_t> bytes) {
  std::lock_guard lock(FLock);
  if (FOpened == nullptr) return false;
  return FOpened->DeliverLong(bytes);
}

std::unique_ptr<MidiInDevice> VirtualInput::Open(MidiCallback callback, uintptr_t instance) {
  std::lock_guard lock(FLock);
  if (FFailOpen || FOpened != nullptr) return nullptr;
  auto device = std::make_unique<Opened>(shared_from_this(), callback, instance);
  FOpened = device.get();
  return device;
}

void VirtualInput::Detach(Opened* device) {
  std::lock_guard lock(FLock);
  if (FOpened == device) FOpened = nullptr;
}

}  // namespace tremolynx::platform
