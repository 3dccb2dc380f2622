#include "ports/open_output_ports.h"

#include <optional>
#include <vector>

#include "ports/physical_output_port.h"

namespace tremolynx {

namespace {

struct List {
  std::recursive_mutex lock;
  std::optional<std::vector<std::unique_ptr<PhysicalOutputPort>>> ports;
};

// Never freed, so that it outlives every static object that might still close a port at exit.
List& TheList() {
  static List* const kList = new List;
  return *kList;
}

// At program end, ports still open are reset and closed like a port whose last user left.
struct ExitCloser {
  ~ExitCloser() {
    OpenOutputPorts::Guard list;
    while (OpenOutputPorts::Exists(list)) {
      PhysicalOutputPort* port = nullptr;
      for (size_t i = 0; i < OpenOutputPorts::Count(list) && port == nullptr; ++i)
        port = OpenOutputPorts::At(list, i);
      if (port == nullptr) break;
      port->Destroy(list);
    }
  }
} exit_closer;

}  // namespace

OpenOutputPorts::Guard::Guard() : lock_(TheList().lock) {
}

bool OpenOutputPorts::Exists(const Guard& /*list*/) {
  return TheList().ports.has_value();
}

size_t OpenOutputPorts::Count(const Guard& /*list*/) {
  const auto& ports = TheList().ports;
  return ports ? ports->size() : 0;
}

PhysicalOutputPort* OpenOutputPorts::At(const Guard& /*list*/, size_t index) {
  const auto& ports = TheList().ports;
  if (!ports || index >= ports->size()) return nullptr;
  return (*ports)[index].get();
}

PhysicalOutputPort* OpenOutputPorts::Find(const Guard& /*list*/, int32_t port_id) {
  const auto& ports = TheList().ports;
  if (!ports) return nullptr;
  for (const auto& port : *ports)
    if (port && port->PortId() == port_id) return port.get();
  return nullptr;
}

int32_t OpenOutputPorts::Add(const Guard& /*list*/, std::unique_ptr<PhysicalOutputPort> port) {
  auto& ports = TheList().ports;
  if (!ports) {
    // Built aside, so that a failed allocation leaves no empty list behind.
    std::vector<std::unique_ptr<PhysicalOutputPort>> fresh;
    fresh.push_back(std::move(port));
    ports = std::move(fresh);
    return 0;
  }
  // Reusing the index of a closed device is safe: its close notification was delivered before
  // its entry was emptied, and a closed device sends nothing more.
  for (size_t index = 0; index < ports->size(); ++index) {
    if (!(*ports)[index]) {
      (*ports)[index] = std::move(port);
      return static_cast<int32_t>(index);
    }
  }
  ports->push_back(std::move(port));
  return static_cast<int32_t>(ports->size() - 1);
}

void OpenOutputPorts::Remove(const Guard& /*list*/, int32_t index) {
  auto& ports = TheList().ports;
  if (!ports || index < 0 || static_cast<size_t>(index) >= ports->size()) return;
  // Move the port out first: its destructor runs after the entry already reads as empty.
  std::unique_ptr<PhysicalOutputPort> removed = std::move((*ports)[static_cast<size_t>(index)]);
  for (const auto& port : *ports)
    if (port) return;
  ports.reset();
}

}  // namespace tremolynx
