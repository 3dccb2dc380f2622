#include "platform/virtual/virtual_midi_driver.h"

#include <utility>

namespace tremolynx::platform {

namespace {

class OpenedOutput : public MidiOutDevice {
 public:
  explicit OpenedOutput(std::shared_ptr<VirtualOutput> output) : FOutput(std::move(output)) {}
  ~OpenedOutput() override { FOutput->Close(); }

  void ShortMessage(uint32_t message) noexcept override { FOutput->Record(message); }
  void Reset() noexcept override { FOutput->RecordReset(); }

 private:
  std::shared_ptr<VirtualOutput> FOutput;
};

template <typename T>
std::vector<std::string> NamesOf(const std::vector<std::shared_ptr<T>>& devices) {
  std::vector<std::string> names;
  for (const auto& device : devices) names.push_back(device->Name());
  return names;
}

}  // namespace

std::shared_ptr<VirtualOutput> VirtualMidiDriver::AddOutput(std::string name) {
  std::lock_guard lock(FLock);
  return FOutputs.emplace_back(std::make_shared<VirtualOutput>(std::move(name)));
}

std::shared_ptr<VirtualInput> VirtualMidiDriver::AddInput(std::string name) {
  std::lock_guard lock(FLock);
  return FInputs.emplace_back(std::make_shared<VirtualInput>(std::move(name)));
}

std::vector<std::string> VirtualMidiDriver::ListOutputs() {
  std::lock_guard lock(FLock);
  return NamesOf(FOutputs);
}

std::vector<std::string> VirtualMidiDriver::ListInputs() {
  std::lock_guard lock(FLock);
  return NamesOf(FInputs);
}

std::unique_ptr<MidiOutDevice> VirtualMidiDriver::OpenOutput(int index) {
  std::shared_ptr<VirtualOutput> output;
  {
    std::lock_guard lock(FLock);
    if (index < 0 || static_cast<size_t>(index) >= FOutputs.size()) return nullptr;
    output = FOutputs[static_cast<size_t>(index)];
  }
  if (!output->TryOpen()) return nullptr;
  return std::make_unique<OpenedOutput>(std::move(output));
}

std::unique_ptr<MidiInDevice> VirtualMidiDriver::OpenInput(int index, MidiCallback callback,
                                                           uintptr_t instance) {
  std::shared_ptr<VirtualInput> input;
  {
    std::lock_guard lock(FLock);
    if (index < 0 || static_cast<size_t>(index) >= FInputs.size()) return nullptr;
    input = FInputs[static_cast<size_t>(index)];
  }
  return input->Open(callback, instance);
}

}  // namespace tremolynx::platform
