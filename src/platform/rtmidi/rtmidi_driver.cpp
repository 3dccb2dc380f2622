/*
 * Lists sequencer ports by name and opens them by their index in a list. The listing methods pass
 * the names through listed_, and the open methods ask it for the name at an index and look that
 * name up afresh among the ports. Watching is separate from this and has its own lock.
 */
#include "platform/rtmidi/rtmidi_driver.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <unistd.h>

#include <utility>

#include "platform/bus_client_name.h"
#include "platform/rtmidi/rtmidi_input_device.h"
#include "platform/rtmidi/rtmidi_output_device.h"
#include "platform/rtmidi/rtmidi_support.h"

namespace tremolynx::platform {

namespace {

void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {
}

bool SequencerAvailable() {
  return access("/dev/snd/seq", R_OK | W_OK) == 0;
}

template <typename RtMidiT>
std::vector<std::string> PortNames() {
  std::vector<std::string> names;
  if (!SequencerAvailable()) return names;
  // An error part of the way through ends the listing but keeps the names already gathered.
  try {
    RtMidiT midi(RtMidi::LINUX_ALSA, kBusClientName);
    midi.setErrorCallback(&RtMidiSilentError);
    const unsigned count = midi.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
      std::string name = midi.getPortName(i);
      if (!name.empty() && !IsOwnBusPort(name)) names.push_back(std::move(name));
    }
  } catch (const RtMidiError&) {
  }
  return names;
}

}  // namespace

RtMidiDriver::RtMidiDriver() {
  // ALSA's error handler belongs to the whole process, so it is set once however many drivers are
  // made.
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&SilentAlsaError); });
}

std::vector<std::string> RtMidiDriver::ListOutputs() {
  return listed_.KeepOutputs(PortNames<RtMidiOut>());
}

std::vector<std::string> RtMidiDriver::ListInputs() {
  return listed_.KeepInputs(PortNames<RtMidiIn>());
}

bool RtMidiDriver::StartWatching(std::function<void()> on_change) {
  // Without a sequencer there are no devices of ours to come or go.
  if (!SequencerAvailable()) return true;
  std::lock_guard lock(watch_lock_);
  // A watch that is already running stays with its first callback; the new one is then dropped and
  // the call still succeeds.
  if (!watch_) watch_ = AlsaAnnounceWatch::Open(std::move(on_change));
  return watch_ != nullptr;
}

void RtMidiDriver::StopWatching() {
  // Declared outside the locked block so that the watch is destroyed after the lock is released.
  // Its destructor waits for the callback's thread, which would deadlock if the callback were
  // waiting for watch_lock_.
  std::unique_ptr<AlsaAnnounceWatch> watch;
  {
    std::lock_guard lock(watch_lock_);
    watch = std::move(watch_);
  }
}

std::unique_ptr<MidiOutDevice> RtMidiDriver::OpenOutput(int index) {
  const auto name = listed_.Output(index);
  return name ? RtMidiOutputDevice::Open(*name) : nullptr;
}

std::unique_ptr<MidiInDevice> RtMidiDriver::OpenInput(int index, MidiInListener* listener) {
  const auto name = listed_.Input(index);
  return name ? RtMidiInputDevice::Open(*name, listener) : nullptr;
}

}  // namespace tremolynx::platform
