#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/midi_driver.h"

namespace tremolynx::platform {

// The MIDI ports of a running JACK server, each device opened as a client of its own. The
// program's own ports never appear in the lists, and the library's messages are kept off stderr.
// With no server the lists are empty; a server started later is found by the next listing.
class JackMidiDriver : public MidiDriver {
 public:
  JackMidiDriver();

  std::vector<std::string> ListOutputs() override;
  std::vector<std::string> ListInputs() override;
  std::unique_ptr<MidiOutDevice> OpenOutput(int index) override;
  std::unique_ptr<MidiInDevice> OpenInput(int index, MidiInListener* listener) override;

 private:
  std::mutex lock_;
  // Full port names, "client:port", of the last lists.
  std::vector<std::string> outputs_;
  std::vector<std::string> inputs_;
};

}  // namespace tremolynx::platform
