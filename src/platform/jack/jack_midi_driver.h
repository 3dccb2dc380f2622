#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/jack/jack_port_watch.h"
#include "platform/listed_port_names.h"
#include "platform/midi_driver.h"

namespace tremolynx::platform {

// The MIDI ports of a running JACK server, each device opened as a client of its own. The
// program's own ports never appear in the lists, and the library's messages are kept off stderr.
// With no server the lists are empty; a server started later is found by the next listing.
//
// Threads: any.
class JackMidiDriver : public MidiDriver {
 public:
  JackMidiDriver();

  std::vector<std::string> ListOutputs() override;
  std::vector<std::string> ListInputs() override;
  std::unique_ptr<MidiOutDevice> OpenOutput(int index) override;
  std::unique_ptr<MidiInDevice> OpenInput(int index, MidiInListener* listener) override;
  // Through a client that stays on the server while watching, which the listings use too.
  bool StartWatching(std::function<void()> on_change) override;
  void StopWatching() override;

 private:
  std::vector<std::string> ListPorts(unsigned long flags);

  // Full port names, "client:port".
  ListedPortNames listed_;
  std::mutex watch_lock_;
  // While watching and the server it was opened on runs.
  std::unique_ptr<JackPortWatch> watch_;
};

}  // namespace tremolynx::platform
