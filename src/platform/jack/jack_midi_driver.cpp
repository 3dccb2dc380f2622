#include "platform/jack/jack_midi_driver.h"

#include <jack/jack.h>

#include "platform/bus_client_name.h"
#include "platform/jack/jack_input_device.h"
#include "platform/jack/jack_output_device.h"

namespace tremolynx::platform {

namespace {

void SilentJackMessage(const char*) {
}

// MIDI ports with `flags` (JackPortIsInput for the ports we play into), through a client opened
// for the listing and never activated. Empty when no server runs.
std::vector<std::string> ListPorts(unsigned long flags) {
  std::vector<std::string> names;
  jack_status_t status{};
  jack_client_t* client = jack_client_open(kBusClientName, JackNoStartServer, &status);
  if (client == nullptr) return names;
  if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
    for (const char** port = ports; *port != nullptr; ++port)
      if (!IsOwnBusPort(*port)) names.emplace_back(*port);
    jack_free(ports);
  }
  jack_client_close(client);
  return names;
}

}  // namespace

JackMidiDriver::JackMidiDriver() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function(&SilentJackMessage);
    jack_set_info_function(&SilentJackMessage);
  });
}

std::vector<std::string> JackMidiDriver::ListOutputs() {
  std::lock_guard lock(lock_);
  outputs_ = ListPorts(JackPortIsInput);
  return outputs_;
}

std::vector<std::string> JackMidiDriver::ListInputs() {
  std::lock_guard lock(lock_);
  inputs_ = ListPorts(JackPortIsOutput);
  return inputs_;
}

std::unique_ptr<MidiOutDevice> JackMidiDriver::OpenOutput(int index) {
  std::string target;
  {
    std::lock_guard lock(lock_);
    if (index < 0 || static_cast<size_t>(index) >= outputs_.size()) return nullptr;
    target = outputs_[static_cast<size_t>(index)];
  }
  return JackOutputDevice::Open(kBusClientName, target);
}

std::unique_ptr<MidiInDevice> JackMidiDriver::OpenInput(int index, MidiInListener* listener) {
  std::string source;
  {
    std::lock_guard lock(lock_);
    if (index < 0 || static_cast<size_t>(index) >= inputs_.size()) return nullptr;
    source = inputs_[static_cast<size_t>(index)];
  }
  return JackInputDevice::Open(kBusClientName, source, listener);
}

}  // namespace tremolynx::platform
