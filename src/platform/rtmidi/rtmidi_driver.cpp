#include "platform/rtmidi/rtmidi_driver.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <unistd.h>

#include "platform/rtmidi/jack_port_list.h"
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

template <typename RtMidiT>
std::vector<std::string> AlsaPortNames() {
  std::vector<std::string> names;
  try {
    RtMidiT midi(RtMidi::LINUX_ALSA, kRtMidiClientName);
    midi.setErrorCallback(&RtMidiSilentError);
    const unsigned count = midi.getPortCount();
    for (unsigned i = 0; i < count; ++i) names.push_back(midi.getPortName(i));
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

std::vector<RtMidiDriver::Port> RtMidiDriver::ListPorts(bool outputs) {
  std::vector<Port> ports;
  const auto add = [&](int api, std::vector<std::string> names) {
    for (auto& name : names)
      if (!name.empty() && !IsOwnPort(name)) ports.push_back({api, std::move(name)});
  };
  if (access("/dev/snd/seq", R_OK | W_OK) == 0)
    add(RtMidi::LINUX_ALSA, outputs ? AlsaPortNames<RtMidiOut>() : AlsaPortNames<RtMidiIn>());
  // An output device of ours is a port that takes MIDI in, and an input one that gives it out.
  add(RtMidi::UNIX_JACK, jack_ports_.MidiPorts(outputs));
  return ports;
}

std::vector<std::string> RtMidiDriver::ListOutputs() {
  std::lock_guard lock(lock_);
  outputs_ = ListPorts(true);
  std::vector<std::string> names;
  for (const Port& port : outputs_) names.push_back(port.name);
  return names;
}

std::vector<std::string> RtMidiDriver::ListInputs() {
  std::lock_guard lock(lock_);
  inputs_ = ListPorts(false);
  std::vector<std::string> names;
  for (const Port& port : inputs_) names.push_back(port.name);
  return names;
}

std::unique_ptr<MidiOutDevice> RtMidiDriver::OpenOutput(int index) {
  Port port;
  {
    std::lock_guard lock(lock_);
    if (index < 0 || static_cast<size_t>(index) >= outputs_.size()) return nullptr;
    port = outputs_[static_cast<size_t>(index)];
  }
  // Three cycles (the one under way, the next that takes what was sent last, one to spare) and
  // time for a client thread that a busy machine runs late, as it runs without real-time priority
  // wherever the server does.
  std::chrono::microseconds drain{};
  if (port.api == RtMidi::UNIX_JACK) {
    std::lock_guard lock(lock_);
    drain = 3 * jack_ports_.CyclePeriod() + std::chrono::milliseconds(50);
  }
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
