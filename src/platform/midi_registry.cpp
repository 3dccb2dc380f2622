#include "platform/midi_registry.h"

#include <mutex>
#include <optional>
#include <utility>

namespace tremolynx::platform {

namespace {

struct DeviceEntry {
  std::shared_ptr<MidiDriver> Driver;
  int Index;  // within the driver's own list
  std::string Name;
};

struct Registry {
  std::mutex Lock;
  std::vector<std::shared_ptr<MidiDriver>> Drivers;
  bool Listed = false;
  std::vector<DeviceEntry> Outputs;
  std::vector<DeviceEntry> Inputs;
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
  if (r.Listed) return;
  r.Listed = true;
  for (const auto& driver : r.Drivers) {
    const auto outputs = driver->ListOutputs();
    for (size_t i = 0; i < outputs.size(); ++i)
      r.Outputs.push_back({driver, static_cast<int>(i), ClipName(outputs[i])});
    const auto inputs = driver->ListInputs();
    for (size_t i = 0; i < inputs.size(); ++i)
      r.Inputs.push_back({driver, static_cast<int>(i), ClipName(inputs[i])});
  }
}

// Looks the device up under the lock and hands back a copy, so that opening, which may take a
// while in a driver, runs without the lock.
std::optional<DeviceEntry> Find(bool output, int device) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Lock);
  ListLocked(r);
  if (device == -1) device = 0;
  const auto& list = output ? r.Outputs : r.Inputs;
  if (device < 0 || static_cast<size_t>(device) >= list.size()) return std::nullopt;
  return list[static_cast<size_t>(device)];
}

}  // namespace

void MidiRegistry::Install(std::vector<std::shared_ptr<MidiDriver>> drivers) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Lock);
  r.Drivers = std::move(drivers);
  r.Listed = false;
  r.Outputs.clear();
  r.Inputs.clear();
}

int MidiRegistry::OutputCount() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Lock);
  ListLocked(r);
  return static_cast<int>(r.Outputs.size());
}

int MidiRegistry::InputCount() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Lock);
  ListLocked(r);
  return static_cast<int>(r.Inputs.size());
}

std::string MidiRegistry::OutputName(int device) {
  const auto entry = Find(true, device);
  return entry ? entry->Name : std::string();
}

std::string MidiRegistry::InputName(int device) {
  const auto entry = Find(false, device);
  return entry ? entry->Name : std::string();
}

std::unique_ptr<MidiOut> MidiRegistry::OpenOutput(int device, MidiCallback callback,
                                                  uintptr_t instance) {
  const auto entry = Find(true, device);
  if (!entry) return nullptr;
  auto opened = entry->Driver->OpenOutput(entry->Index);
  if (!opened) return nullptr;
  return std::make_unique<MidiOut>(std::move(opened), callback, instance);
}

std::unique_ptr<MidiInDevice> MidiRegistry::OpenInput(int device, MidiCallback callback,
                                                      uintptr_t instance) {
  const auto entry = Find(false, device);
  if (!entry) return nullptr;
  return entry->Driver->OpenInput(entry->Index, callback, instance);
}

}  // namespace tremolynx::platform
