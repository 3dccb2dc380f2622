#include "platform/jack/jack_midi_driver.h"

#include <jack/jack.h>

#include <utility>

#include "platform/bus_client_name.h"
#include "platform/jack/jack_input_device.h"
#include "platform/jack/jack_output_device.h"

namespace tremolynx::platform {

namespace {

void SilentJackMessage(const char*) {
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

std::vector<std::string> JackMidiDriver::ListPorts(unsigned long flags) {
  auto names = watch_ && !watch_->ServerGone()
                   ? watch_->ListPorts(flags)
                   : JackPortWatch::ListPortsOnce(kBusClientName, flags);
  std::erase_if(names, [](const std::string& name) { return IsOwnBusPort(name); });
  return names;
}

bool JackMidiDriver::StartWatching(std::function<void()> on_change) {
  std::unique_ptr<JackPortWatch> gone;
  std::lock_guard lock(lock_);
  if (watch_ && !watch_->ServerGone()) return true;
  // A watch whose server went is closed outside the lock, after a new one is in place.
  gone = std::move(watch_);
  watch_ = JackPortWatch::Open(kBusClientName, std::move(on_change));
  return watch_ != nullptr;
}

void JackMidiDriver::StopWatching() {
  std::unique_ptr<JackPortWatch> watch;
  {
    std::lock_guard lock(lock_);
    watch = std::move(watch_);
  }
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
