#include "platform/midi_registry.h"

#include <mutex>
#include <optional>
#include <utility>

namespace tremolynx::platform {

namespace {

struct DeviceEntry {
  std::shared_ptr<MidiDriver> driver;
  int index;  // within the driver's own list
  std::string name;
};

struct Registry {
  std::mutex lock;
  std::vector<std::shared_ptr<MidiDriver>> drivers;
  bool listed = false;
  std::vector<DeviceEntry> outputs;
  std::vector<DeviceEntry> inputs;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

std::string ClipName(std::string name) {
  if (name.size() > MidiRegistry::kMaxNameLength) name.resize(MidiRegistry::kMaxNameLength);
  return name;
}

void ListLocked(Registry& r) {
  if (r.listed) return;
  r.listed = true;
  for (const auto& driver : r.drivers) {
    const auto outputs = driver->ListOutputs();
    for (size_t i = 0; i < outputs.size(); ++i)
      r.outputs.push_back({driver, static_cast<int>(i), ClipName(outputs[i])});
    const auto inputs = driver->ListInputs();
    for (size_t i = 0; i < inputs.size(); ++i)
      r.inputs.push_back({driver, static_cast<int>(i), ClipName(inputs[i])});
  }
}

// Looks the device up under the lock and hands back a copy, so that opening, which may take a
// while in a driver, runs without the lock.
std::optional<DeviceEntry> Find(bool output, int device) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  ListLocked(r);
  if (device == -1) device = 0;
  const auto& list = output ? r.outputs : r.inputs;
  if (device < 0 || static_cast<size_t>(device) >= list.size()) return std::nullopt;
  return list[static_cast<size_t>(device)];
}

}  // namespace

void MidiRegistry::Install(std::vector<std::shared_ptr<MidiDriver>> drivers) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  r.drivers = std::move(drivers);
  r.listed = false;
  r.outputs.clear();
  r.inputs.clear();
}

int MidiRegistry::OutputCount() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  ListLocked(r);
  return static_cast<int>(r.outputs.size());
}

int MidiRegistry::InputCount() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  ListLocked(r);
  return static_cast<int>(r.inputs.size());
}

std::string MidiRegistry::OutputName(int device) {
  const auto entry = Find(true, device);
  return entry ? entry->name : std::string();
}

std::string MidiRegistry::InputName(int device) {
  const auto entry = Find(false, device);
  return entry ? entry->name : std::string();
}

std::unique_ptr<MidiOut> MidiRegistry::OpenOutput(int device, MidiOutEvents events) {
  const auto entry = Find(true, device);
  if (!entry) return nullptr;
  auto opened = entry->driver->OpenOutput(entry->index);
  if (!opened) return nullptr;
  return std::make_unique<MidiOut>(std::move(opened), std::move(events));
}

std::unique_ptr<MidiInDevice> MidiRegistry::OpenInput(int device, MidiInListener* listener) {
  const auto entry = Find(false, device);
  if (!entry) return nullptr;
  return entry->driver->OpenInput(entry->index, listener);
}

}  // namespace tremolynx::platform
