/*
 * Keeps one JACK client for all queries: each query first calls Available, which drops a client
 * whose server has gone and opens one if needed. The shutdown callback and the queries share only
 * an atomic flag.
 */
#include "platform/rtmidi/jack_port_list.h"

#include <jack/midiport.h>

namespace tremolynx::platform {

namespace {

// Its ports never show (it has none), and JACK numbers a second client of a name that is in use.
constexpr const char* kListerName = "Tremolynx-ports";

}  // namespace

JackPortList::~JackPortList() {
  Close();
}

// Runs on JACK's thread, so it leaves client_ alone; the owner's next call to Available closes it.
void JackPortList::ServerGone(void* self) {
  static_cast<JackPortList*>(self)->server_gone_ = true;
}

void JackPortList::Close() {
  if (client_ == nullptr) return;
  jack_client_close(client_);
  client_ = nullptr;
}

bool JackPortList::Available() {
  // The exchange clears the flag as it reads it, so one shutdown closes one client and not its
  // successor.
  if (server_gone_.exchange(false)) Close();
  if (client_ != nullptr) return true;
  jack_status_t status{};
  client_ = jack_client_open(kListerName, JackNoStartServer, &status);
  if (client_ == nullptr) return false;
  jack_on_shutdown(client_, &JackPortList::ServerGone, this);
  return true;
}

std::vector<std::string> JackPortList::MidiPorts(bool receiving) {
  std::vector<std::string> names;
  if (!Available()) return names;
  const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                      receiving ? JackPortIsInput : JackPortIsOutput);
  if (ports == nullptr) return names;
  for (const char** port = ports; *port != nullptr; ++port) names.emplace_back(*port);
  jack_free(ports);
  return names;
}

std::chrono::microseconds JackPortList::CyclePeriod() {
  if (!Available()) return {};
  const jack_nframes_t rate = jack_get_sample_rate(client_);
  if (rate == 0) return {};
  // The product is made in 64 bits: 8192 frames times 1000000 exceeds 32. For 1024 frames at 48000
  // Hz the result is 21333 microseconds, rounded down.
  return std::chrono::microseconds(int64_t{jack_get_buffer_size(client_)} * 1000000 / rate);
}

}  // namespace tremolynx::platform
