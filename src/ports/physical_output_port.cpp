#include "ports/physical_output_port.h"

#include <exception>
#include <string>
#include <utility>

#include "platform/error_sink.h"
#include "platform/midi_registry.h"
#include "ports/default_controller_values.h"
#include "ports/midi_output_port.h"
#include "ports/open_output_ports.h"

namespace tremolynx {

namespace {

// Raises "Unable to open port" when the device cannot be opened, also when its driver throws; the
// driver's own words follow, since they usually say why.
std::unique_ptr<platform::MidiOut> OpenDevice(int32_t port_id, platform::MidiOutEvents events) {
  std::unique_ptr<platform::MidiOut> handle;
  try {
    handle = platform::MidiRegistry::OpenOutput(port_id, std::move(events));
  } catch (const std::exception& error) {
    throw MidiOutputPortError(std::string("Unable to open port: ") + error.what());
  }
  if (!handle) throw MidiOutputPortError("Unable to open port");
  return handle;
}

}  // namespace

PhysicalOutputPort::PhysicalOutputPort(int32_t port_id) : port_id_(port_id) {
  programs_.fill(0);
  controllers_.fill(kDefaultControllerValues);
}

PhysicalOutputPort::~PhysicalOutputPort() = default;

PhysicalOutputPort* PhysicalOutputPort::Create(const OpenOutputPorts::Guard& list, int32_t port_id,
                                               MidiOutputPort* first_user) {
  auto* port = new PhysicalOutputPort(port_id);
  port->list_index_ = OpenOutputPorts::Add(list, std::unique_ptr<PhysicalOutputPort>(port));
  try {
    // The first user is in slot 0, so the open notification reaches it.
    port->users_.push_back(first_user);
    const int32_t index = port->list_index_;
    auto handle = OpenDevice(port_id, {[index] { Notify(index, &MidiOutputPort::DeviceOpened); },
                                       [index] { Notify(index, &MidiOutputPort::DeviceClosed); }});
    std::lock_guard device(port->lock_);
    port->handle_ = std::move(handle);
  } catch (...) {
    // However opening failed, the entry must not stay behind half-made: a later port on this
    // device would join it and send through a handle that was never opened.
    port->Destroy(list);
    throw;
  }
  return port;
}

int32_t PhysicalOutputPort::AddUser(const OpenOutputPorts::Guard& /*list*/, MidiOutputPort* user) {
  for (size_t slot = 0; slot < users_.size(); ++slot) {
    if (users_[slot] == nullptr) {
      users_[slot] = user;
      return static_cast<int32_t>(slot);
    }
  }
  users_.push_back(user);
  return static_cast<int32_t>(users_.size() - 1);
}

void PhysicalOutputPort::RemoveUser(const OpenOutputPorts::Guard& list, int32_t slot) {
  const auto leaving = static_cast<size_t>(slot);
  for (size_t i = 0; i < users_.size(); ++i) {
    if (i != leaving && users_[i] != nullptr) {
      users_[leaving] = nullptr;
      return;
    }
  }
  // The last user: the close notification goes to slot 0, so move it there first.
  if (leaving != 0) {
    users_[0] = users_[leaving];
    users_[leaving] = nullptr;
  }
  Destroy(list);
}

void PhysicalOutputPort::Destroy(const OpenOutputPorts::Guard& list) {
  std::unique_ptr<platform::MidiOut> handle;
  {
    std::lock_guard device(lock_);
    handle = std::move(handle_);
  }
  // No user is left to send, so the reset and the close run without the device's lock; the
  // close notification, which calls a user's handler, must not run under it either.
  if (handle) {
    handle->Reset();
    handle.reset();  // closes the device; its close notification still finds this entry
  }
  users_.clear();
  OpenOutputPorts::Remove(list, list_index_);  // deletes this
}

void PhysicalOutputPort::Notify(int32_t list_index, void (MidiOutputPort::*handler)()) {
  // A driver callback: nothing a user's handler throws may reach the driver.
  platform::GuardThreadBoundary("MIDI output notification", [&] {
    OpenOutputPorts::Guard list;
    PhysicalOutputPort* port = OpenOutputPorts::At(list, static_cast<size_t>(list_index));
    if (port == nullptr || port->users_.empty() || port->users_[0] == nullptr) return;
    (port->users_[0]->*handler)();
  });
}

}  // namespace tremolynx
