#pragma once

#include <string>

namespace tremolynx::platform {

// Name of the program's clients on the system's MIDI buses (the ALSA sequencer, JACK); ports of
// clients with this name are the program's own and are never offered as devices.
inline constexpr const char* kBusClientName = "Tremolynx";

// True when a port name, "client:port...", belongs to one of our clients. JACK names a second
// client of the same name "Tremolynx-01", and so on.
inline bool IsOwnBusPort(const std::string& port_name) {
  const std::string client = port_name.substr(0, port_name.find(':'));
  const std::string own = kBusClientName;
  return client == own || client.rfind(own + "-", 0) == 0;
}

}  // namespace tremolynx::platform
