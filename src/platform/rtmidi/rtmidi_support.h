#pragma once

#include <RtMidi.h>

#include <memory>
#include <string>

#include "platform/bus_client_name.h"

namespace tremolynx::platform {

// RtMidi reports warnings on stderr unless an error callback takes them.
inline void RtMidiSilentError(RtMidiError::Type, const std::string&, void*) {
}

// Creates an RtMidi object of our client on the ALSA sequencer and opens the port called `name`
// (numbers may have shifted since the list was taken). nullptr when the port is gone or will not
// open.
template <typename RtMidiT>
std::unique_ptr<RtMidiT> OpenRtMidiPort(const std::string& name, const std::string& our_port_name) {
  try {
    auto midi = std::make_unique<RtMidiT>(RtMidi::LINUX_ALSA, kBusClientName);
    midi->setErrorCallback(&RtMidiSilentError);
    const unsigned count = midi->getPortCount();
    for (unsigned i = 0; i < count; ++i) {
      if (midi->getPortName(i) != name) continue;
      midi->openPort(i, our_port_name);
      if (!midi->isPortOpen()) return nullptr;
      return midi;
    }
  } catch (const RtMidiError&) {
  }
  return nullptr;
}

}  // namespace tremolynx::platform
