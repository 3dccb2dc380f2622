#include "platform/jack/jack_port_watch.h"

#include <utility>

#include "platform/bus_client_name.h"

namespace tremolynx::platform {

namespace {

std::vector<std::string> MidiPorts(JackClientHandle& handle, unsigned long flags) {
  std::vector<std::string> names;
  handle.Use([&](jack_client_t* client) {
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
      for (const char** port = ports; *port != nullptr; ++port) names.emplace_back(*port);
      jack_free(ports);
    }
  });
  return names;
}

}  // namespace

std::unique_ptr<JackPortWatch> JackPortWatch::Open(const std::string& client_name,
                                                   std::function<void()> on_change) {
  std::unique_ptr<JackPortWatch> watch(new JackPortWatch(std::move(on_change)));
  JackPortWatch* self = watch.get();
  watch->handle_ = JackClientHandle::Open(client_name, [self] { self->on_change_(); });
  if (!watch->handle_) return nullptr;
  bool active = false;
  watch->handle_->Use([&](jack_client_t* client) {
    self->client_ = client;
    // The server tells only active clients of other clients' ports.
    active = jack_set_port_registration_callback(client, &OnPortRegistration, self) == 0 &&
             jack_activate(client) == 0;
  });
  if (!active) return nullptr;
  return watch;
}

JackPortWatch::JackPortWatch(std::function<void()> on_change) : on_change_(std::move(on_change)) {
}

JackPortWatch::~JackPortWatch() = default;

std::vector<std::string> JackPortWatch::ListPorts(unsigned long flags) const {
  return MidiPorts(*handle_, flags);
}

std::vector<std::string> JackPortWatch::ListPortsOnce(const std::string& client_name,
                                                      unsigned long flags) {
  auto handle = JackClientHandle::Open(client_name);
  if (!handle) return {};
  return MidiPorts(*handle, flags);
}

void JackPortWatch::OnPortRegistration(jack_port_id_t id, int, void* self) {
  auto* watch = static_cast<JackPortWatch*>(self);
  // Our own devices' ports change no list, and telling of them would make every open overlap
  // the refresh it caused, which the registry answers by opening again. The lookup reads the
  // library's copy of the graph; a port it cannot find any more is told.
  if (const jack_port_t* port = jack_port_by_id(watch->client_, id))
    if (IsOwnBusPort(jack_port_name(port))) return;
  watch->on_change_();
}

}  // namespace tremolynx::platform
