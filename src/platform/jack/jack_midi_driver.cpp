/*
 * Lists a JACK server's MIDI ports and opens devices on them by name. A listing stores its names
 * in listed_, and OpenOutput and OpenInput look their index up there, so a listing must come
 * first. Listings and watching share watch_ under watch_lock_.
 */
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
  // The library's message handlers are global to the process, so setting them once serves every
  // driver object.
  std::call_once(once, [] {
    jack_set_error_function(&SilentJackMessage);
    jack_set_info_function(&SilentJackMessage);
  });
}

std::vector<std::string> JackMidiDriver::ListOutputs() {
  // Directions are seen from the server: a port we play into is an input there.
  return listed_.KeepOutputs(ListPorts(JackPortIsInput));
}

std::vector<std::string> JackMidiDriver::ListInputs() {
  return listed_.KeepInputs(ListPorts(JackPortIsOutput));
}

std::vector<std::string> JackMidiDriver::ListPorts(unsigned long flags) {
  // Held through the whole listing, so StopWatching cannot destroy the watch while it is in use.
  std::lock_guard lock(watch_lock_);
  auto names = watch_ && !watch_->ServerGone()
                   ? watch_->ListPorts(flags)
                   : JackPortWatch::ListPortsOnce(kBusClientName, flags);
  std::erase_if(names, [](const std::string& name) { return IsOwnBusPort(name); });
  return names;
}

bool JackMidiDriver::StartWatching(std::function<void()> on_change) {
  // Declared before the lock, so it is destroyed after the lock is released.
  std::unique_ptr<JackPortWatch> gone;
  std::lock_guard lock(watch_lock_);
  if (watch_ && !watch_->ServerGone()) return true;
  // A watch whose server went is closed outside the lock, after a new one is in place.
  gone = std::move(watch_);
  watch_ = JackPortWatch::Open(kBusClientName, std::move(on_change));
  return watch_ != nullptr;
}

void JackMidiDriver::StopWatching() {
  std::unique_ptr<JackPortWatch> watch;
  {
    // The lock covers only the move: closing waits for the library's threads, so it happens after
    // the release.
    std::lock_guard lock(watch_lock_);
    watch = std::move(watch_);
  }
}

std::unique_ptr<MidiOutDevice> JackMidiDriver::OpenOutput(int index) {
  const auto target = listed_.Output(index);
  return target ? JackOutputDevice::Open(kBusClientName, *target) : nullptr;
}

std::unique_ptr<MidiInDevice> JackMidiDriver::OpenInput(int index, MidiInListener* listener) {
  const auto source = listed_.Input(index);
  return source ? JackInputDevice::Open(kBusClientName, *source, listener) : nullptr;
}

}  // namespace tremolynx::platform
