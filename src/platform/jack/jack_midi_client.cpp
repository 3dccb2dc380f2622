#include "platform/jack/jack_midi_client.h"

#include <jack/midiport.h>

#include <cerrno>

namespace tremolynx::platform {

std::unique_ptr<JackMidiClient> JackMidiClient::Open(const std::string& client_name,
                                                     const std::string& port_name,
                                                     Direction direction, Process process,
                                                     void* context) {
  std::unique_ptr<JackMidiClient> client(new JackMidiClient(direction, process, context));
  client->handle_ = JackClientHandle::Open(client_name);
  if (!client->handle_) return nullptr;
  const unsigned long flags = direction == Direction::kInput ? JackPortIsInput : JackPortIsOutput;
  bool ready = false;
  client->handle_->Use([&](jack_client_t* jack) {
    client->port_ = jack_port_register(jack, port_name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
    ready = client->port_ != nullptr &&
            jack_set_process_callback(jack, &OnProcess, client.get()) == 0;
  });
  if (!ready) return nullptr;
  return client;
}

JackMidiClient::JackMidiClient(Direction direction, Process process, void* context)
    : direction_(direction), process_(process), context_(context) {
}

JackMidiClient::~JackMidiClient() {
  if (!handle_) return;
  // Deactivating first is the point of this class: it waits for a running cycle to end, so
  // neither the port nor what `process` reads is freed under it. Closing unregisters the port.
  if (active_) handle_->Use([](jack_client_t* jack) { jack_deactivate(jack); });
  handle_.reset();
}

bool JackMidiClient::Activate() {
  if (!active_) handle_->Use([&](jack_client_t* jack) { active_ = jack_activate(jack) == 0; });
  return active_;
}

bool JackMidiClient::ConnectTo(const std::string& other) {
  if (!active_) return false;
  int result = -1;
  handle_->Use([&](jack_client_t* jack) {
    const char* ours = jack_port_name(port_);
    result = direction_ == Direction::kOutput ? jack_connect(jack, ours, other.c_str())
                                              : jack_connect(jack, other.c_str(), ours);
  });
  return result == 0 || result == EEXIST;
}

int JackMidiClient::OnProcess(jack_nframes_t frames, void* self) {
  auto* client = static_cast<JackMidiClient*>(self);
  void* buffer = jack_port_get_buffer(client->port_, frames);
  // The server takes a new connection into its graph at a cycle of its own: what an output wrote
  // before then would reach nobody, so it waits until the cycle's graph connects the port.
  const bool unheard =
      client->direction_ == Direction::kOutput && jack_port_connected(client->port_) == 0;
  if (client->process_ != nullptr && !unheard)
    client->process_(buffer, frames, client->context_);
  else if (client->direction_ == Direction::kOutput)
    jack_midi_clear_buffer(buffer);
  client->cycles_.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

}  // namespace tremolynx::platform
