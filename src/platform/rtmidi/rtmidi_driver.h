#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/midi_driver.h"

namespace tremolynx::platform {

// The system's MIDI bus through RtMidi: the ALSA sequencer when /dev/snd/seq exists, and JACK
// when a server is running. The program's own ports never appear in the lists, and the
// libraries' error chatter is kept off stderr.
class RtMidiDriver : public MidiDriver {
 public:
  RtMidiDriver();

  std::vector<std::string> ListOutputs() override;
  std::vector<std::string> ListInputs() override;
  std::unique_ptr<MidiOutDevice> OpenOutput(int index) override;
  std::unique_ptr<MidiInDevice> OpenInput(int index, MidiInListener* listener) override;

  // True when a port name (as RtMidi gives it, "client:port...") belongs to one of our clients.
  static bool IsOwnPort(const std::string& port_name);

 private:
  struct Port {
    int api;  // RtMidi::Api
    std::string name;
  };
  std::vector<int> AvailableApis();

  std::mutex lock_;
  std::vector<Port> outputs_;
  std::vector<Port> inputs_;
};

}  // namespace tremolynx::platform
