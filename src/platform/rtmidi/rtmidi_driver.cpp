#include "platform/rtmidi/rtmidi_driver.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <unistd.h>

#include <chrono>

#include "platform/rtmidi/rtmidi_input_device.h"
#include "platform/rtmidi/rtmidi_output_device.h"
#include "platform/rtmidi/rtmidi_support.h"

namespace tremolynx::platform {

namespace {

void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {
}
void SilentJackMessage(const char*) {
}

void SilenceLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&SilentAlsaError);
    jack_set_error_function(&SilentJackMessage);
    jack_set_info_function(&SilentJackMessage);
  });
}

bool JackServerRunning() {
  jack_status_t status{};
  jack_client_t* client = jack_client_open("Tremolynx-probe", JackNoStartServer, &status);
  if (client == nullptr) return false;
  jack_client_close(client);
  return true;
}

template <typename RtMidiT>
std::vector<std::string> PortNames(RtMidi::Api api) {
  std::vector<std::string> names;
  try {
    RtMidiT midi(api, kRtMidiClientName);
    midi.setErrorCallback(&RtMidiSilentError);
    const unsigned count = midi.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
      std::string name = midi.getPortName(i);
      if (!name.empty() && !RtMidiDriver::IsOwnPort(name)) names.push_back(std::move(name));
    }
  } catch (const RtMidiError&) {
  }
  return names;
}

}  // namespace

RtMidiDriver::RtMidiDriver() {
  SilenceLibraries();
}

bool RtMidiDriver::IsOwnPort(const std::string& port_name) {
  const std::string client = port_name.substr(0, port_name.find(':'));
  const std::string own = kRtMidiClientName;
  // JACK renames a second client of the same name "Tremolynx-01", and so on.
  return client == own || client.rfind(own + "-", 0) == 0;
}

std::vector<int> RtMidiDriver::AvailableApis() {
  std::vector<int> apis;
  if (access("/dev/snd/seq", R_OK | W_OK) == 0) apis.push_back(RtMidi::LINUX_ALSA);
  if (JackServerRunning()) apis.push_back(RtMidi::UNIX_JACK);
  return apis;
}

std::vector<std::string> RtMidiDriver::ListOutputs() {
  std::lock_guard lock(lock_);
  outputs_.clear();
  std::vector<std::string> names;
  for (int api : AvailableApis()) {
    for (auto& name : PortNames<RtMidiOut>(static_cast<RtMidi::Api>(api))) {
      names.push_back(name);
      outputs_.push_back({api, std::move(name)});
    }
  }
  return names;
}

std::vector<std::string> RtMidiDriver::ListInputs() {
  std::lock_guard lock(lock_);
  inputs_.clear();
  std::vector<std::string> names;
  for (int api : AvailableApis()) {
    for (auto& name : PortNames<RtMidiIn>(static_cast<RtMidi::Api>(api))) {
      names.push_back(name);
      inputs_.push_back({api, std::move(name)});
    }
  }
  return names;
}

std::unique_ptr<MidiOutDevice> RtMidiDriver::OpenOutput(int index) {
  Port port;
  {
    std::lock_guard lock(lock_);
    if (index < 0 || static_cast<size_t>(index) >= outputs_.size()) return nullptr;
    port = outputs_[static_cast<size_t>(index)];
  }
  // On JACK: two cycles of a long period (2048 frames at 48 kHz last 43 ms), and time for a client
  // thread that a busy machine runs late, as it runs without real-time priority wherever the
  // server does.
  const auto drain =
      port.api == RtMidi::UNIX_JACK ? std::chrono::milliseconds(150) : std::chrono::milliseconds(0);
  return RtMidiOutputDevice::Open(port.api, port.name, drain);
}

std::unique_ptr<MidiInDevice> RtMidiDriver::OpenInput(int index, MidiInListener* listener) {
  Port port;
  {
    std::lock_guard lock(lock_);
    if (index < 0 || static_cast<size_t>(index) >= inputs_.size()) return nullptr;
    port = inputs_[static_cast<size_t>(index)];
  }
  return RtMidiInputDevice::Open(port.api, port.name, listener);
}

}  // namespace tremolynx::platform
