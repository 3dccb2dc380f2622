#include "platform/jack/jack_midi_client.h"

#include <jack/midiport.h>

#include <cerrno>

namespace tremolynx::platform {

std::unique_ptr<JackMidiClient> JackMidiClient::Open(const std::string& client_name,
                                                     const std::string& port_name,
                                                     Direction direction, Process process,
                                                     void* context) {
  std::unique_ptr<JackMidiClient> client(new JackMidiClient(direction, process, context));
  jack_status_t status{};
  client->client_ = jack_client_open(client_name.c_str(), JackNoStartServer, &status);
  if (client->client_ == nullptr) return nullptr;
  const unsigned long flags = direction == Direction::kInput ? JackPortIsInput : JackPortIsOutput;
  client->port_ =
      jack_port_register(client->client_, port_name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
  if (client->port_ == nullptr) return nullptr;
  if (jack_set_process_callback(client->client_, &OnProcess, client.get()) != 0) return nullptr;
  jack_on_shutdown(client->client_, &OnShutdown, client.get());
  return client;
}

JackMidiClient::JackMidiClient(Direction direction, Process process, void* context)
    : direction_(direction), process_(process), context_(context) {
}

JackMidiClient::~JackMidiClient() {
  if (client_ == nullptr) return;
  // Deactivating first is the point of this class: it waits for a running cycle to end, so
  // neither the port nor what `process` reads is freed under it. Closing unregisters the port.
  if (active_) jack_deactivate(client_);
  jack_client_close(client_);
}

bool JackMidiClient::Activate() {
  if (active_) return true;
  active_ = jack_activate(client_) == 0;
  return active_;
}

bool JackMidiClient::ConnectTo(const std::string& other) {
  if (!active_) return false;
  const char* ours = jack_port_name(port_);
  const int result = direction_ == Direction::kOutput
                         ? jack_connect(client_, ours, other.c_str())
                         : jack_connect(client_, other.c_str(), ours);
  return result == 0 || result == EEXIST;
}

std::string JackMidiClient::PortName() const {
  return jack_port_name(port_);
}

int JackMidiClient::OnProcess(jack_nframes_t frames, void* self) {
  auto* client = static_cast<JackMidiClient*>(self);
  if (client->process_ != nullptr)
    client->process_(jack_port_get_buffer(client->port_, frames), frames, client->context_);
  else if (client->direction_ == Direction::kOutput)
    jack_midi_clear_buffer(jack_port_get_buffer(client->port_, frames));
  client->cycles_.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

void JackMidiClient::OnShutdown(void* self) {
  static_cast<JackMidiClient*>(self)->server_gone_.store(true, std::memory_order_release);
}

}  // namespace tremolynx::platform
