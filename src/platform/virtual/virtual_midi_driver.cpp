/*
 * Keeps two lists for each direction: the devices present now, changed by Add and Remove, and a
 * copy taken at the last listing. Opening goes by index into that copy, so an index keeps its
 * meaning while devices come and go. An opened output is wrapped in OpenedOutput, which forwards
 * what is played to the VirtualOutput that records it; an input makes its own device.
 */
#include "platform/virtual/virtual_midi_driver.h"

#include <utility>

namespace tremolynx::platform {

namespace {

// Lives as long as the output is open: its destructor closes the output. It shares ownership, so
// an output removed from the driver goes on recording until then.
class OpenedOutput : public MidiOutDevice {
 public:
  explicit OpenedOutput(std::shared_ptr<VirtualOutput> output) : output_(std::move(output)) {}
  ~OpenedOutput() override { output_->Close(); }

  void ShortMessage(uint32_t message) noexcept override { output_->Record(message); }
  void LongMessage(std::span<const uint8_t> bytes) noexcept override { output_->RecordLong(bytes); }
  void Reset() noexcept override { output_->RecordReset(); }

 private:
  std::shared_ptr<VirtualOutput> output_;
};

template <typename T>
std::vector<std::string> NamesOf(const std::vector<std::shared_ptr<T>>& devices) {
  std::vector<std::string> names;
  for (const auto& device : devices) names.push_back(device->Name());
  return names;
}

}  // namespace

std::shared_ptr<VirtualOutput> VirtualMidiDriver::AddOutput(std::string name) {
  std::lock_guard lock(lock_);
  return outputs_.emplace_back(std::make_shared<VirtualOutput>(std::move(name)));
}

std::shared_ptr<VirtualInput> VirtualMidiDriver::AddInput(std::string name) {
  std::lock_guard lock(lock_);
  return inputs_.emplace_back(std::make_shared<VirtualInput>(std::move(name)));
}

void VirtualMidiDriver::RemoveOutput(const std::shared_ptr<VirtualOutput>& output) {
  std::lock_guard lock(lock_);
  // Matches by pointer, so another output of the same name stays. The listed copy is left alone:
  // with A and B listed and A removed, index 1 still opens B until the next listing.
  std::erase(outputs_, output);
}

void VirtualMidiDriver::RemoveInput(const std::shared_ptr<VirtualInput>& input) {
  std::lock_guard lock(lock_);
  std::erase(inputs_, input);
}

std::vector<std::string> VirtualMidiDriver::ListOutputs() {
  std::lock_guard lock(lock_);
  // Copied under the same lock as the names are read, so that position i in the returned names is
  // position i in the copy.
  listed_outputs_ = outputs_;
  return NamesOf(outputs_);
}

std::vector<std::string> VirtualMidiDriver::ListInputs() {
  std::lock_guard lock(lock_);
  listed_inputs_ = inputs_;
  return NamesOf(inputs_);
}

std::unique_ptr<MidiOutDevice> VirtualMidiDriver::OpenOutput(int index) {
  std::shared_ptr<VirtualOutput> output;
  {
    std::lock_guard lock(lock_);
    // Until the first listing the copy is empty, so every index is refused.
    if (index < 0 || static_cast<size_t>(index) >= listed_outputs_.size()) return nullptr;
    output = listed_outputs_[static_cast<size_t>(index)];
  }
  // Called after lock_ is released, since the shared_ptr alone keeps the output alive; an
  // exception from TryOpen passes on to the caller.
  if (!output->TryOpen()) return nullptr;
  return std::make_unique<OpenedOutput>(std::move(output));
}

std::unique_ptr<MidiInDevice> VirtualMidiDriver::OpenInput(int index, MidiInListener* listener) {
  std::shared_ptr<VirtualInput> input;
  {
    std::lock_guard lock(lock_);
    if (index < 0 || static_cast<size_t>(index) >= listed_inputs_.size()) return nullptr;
    input = listed_inputs_[static_cast<size_t>(index)];
  }
  return input->Open(listener);
}

}  // namespace tremolynx::platform
