#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/midi_driver.h"
#include "platform/virtual/virtual_input.h"
#include "platform/virtual/virtual_output.h"

namespace tremolynx::platform {

// A driver whose devices exist only in this process: how tests observe and drive MIDI. Devices
// added before the registry first lists its devices get numbers in the order they were added.
// Devices plugged in (Add) or pulled out (Remove) later are seen at the registry's next refresh;
// as for a real driver, an index means the device at that place of the last list.
class VirtualMidiDriver : public MidiDriver {
 public:
  std::shared_ptr<VirtualOutput> AddOutput(std::string name);
  std::shared_ptr<VirtualInput> AddInput(std::string name);
  void RemoveOutput(const std::shared_ptr<VirtualOutput>& output);
  void RemoveInput(const std::shared_ptr<VirtualInput>& input);

  std::vector<std::string> ListOutputs() override;
  std::vector<std::string> ListInputs() override;
  std::unique_ptr<MidiOutDevice> OpenOutput(int index) override;
  std::unique_ptr<MidiInDevice> OpenInput(int index, MidiInListener* listener) override;

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<VirtualOutput>> outputs_;
  std::vector<std::shared_ptr<VirtualInput>> inputs_;
  // The lists as the registry last took them, which the indexes of Open* refer to.
  std::vector<std::shared_ptr<VirtualOutput>> listed_outputs_;
  std::vector<std::shared_ptr<VirtualInput>> listed_inputs_;
};

}  // namespace tremolynx::platform
