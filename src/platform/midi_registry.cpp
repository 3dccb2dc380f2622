#include "platform/midi_registry.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace tremolynx::platform {

namespace {

struct DeviceEntry {
  std::shared_ptr<MidiDriver> driver;
  int index;  // within the driver's last list; -1 while the device is gone
  std::string name;
};

// Two locks, taken in this order. `listing` lets one thread at a time ask the drivers for their
// lists, which takes a while and changes what a driver's indexes mean. `lock` guards the entries
// and is held only briefly, so readers never wait for a driver. Neither is held while a device
// opens: a driver's open takes the device's own lock, which its callbacks hold while they reach
// into ports, whose locks may be held by whoever opens.
//
// An open takes its index under `lock` and uses it after: `relists` (odd while a refresh is
// listing) tells it whether the drivers' lists changed meanwhile, and it then opens again.
struct Registry {
  std::mutex listing;
  std::mutex lock;
  uint64_t relists = 0;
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

// The drivers' lists as they are now, in entries of the registry's form.
struct Lists {
  std::vector<DeviceEntry> outputs;
  std::vector<DeviceEntry> inputs;
};

Lists ListDrivers(const std::vector<std::shared_ptr<MidiDriver>>& drivers) {
  Lists lists;
  for (const auto& driver : drivers) {
    const auto outputs = driver->ListOutputs();
    for (size_t i = 0; i < outputs.size(); ++i)
      lists.outputs.push_back({driver, static_cast<int>(i), ClipName(outputs[i])});
    const auto inputs = driver->ListInputs();
    for (size_t i = 0; i < inputs.size(); ++i)
      lists.inputs.push_back({driver, static_cast<int>(i), ClipName(inputs[i])});
  }
  return lists;
}

// Merges a new list into the numbered entries: each listed device takes the first entry of its
// driver and name that no other listed device took, else a new number; entries left over are
// gone. Returns whether any device's presence changed.
bool Merge(std::vector<DeviceEntry>& entries, const std::vector<DeviceEntry>& listed) {
  std::vector<bool> taken(entries.size(), false);
  bool changed = false;
  for (const DeviceEntry& device : listed) {
    size_t found = entries.size();
    for (size_t e = 0; e < entries.size(); ++e) {
      if (!taken[e] && entries[e].driver == device.driver && entries[e].name == device.name) {
        found = e;
        break;
      }
    }
    if (found == entries.size()) {
      entries.push_back(device);
      taken.push_back(true);
      changed = true;
      continue;
    }
    taken[found] = true;
    if (entries[found].index < 0) changed = true;
    entries[found].index = device.index;
  }
  for (size_t e = 0; e < entries.size(); ++e) {
    if (taken[e] || entries[e].index < 0) continue;
    entries[e].index = -1;
    changed = true;
  }
  return changed;
}

// Takes the first lists after Install; the callers of every other operation need them.
void EnsureListed(Registry& r) {
  {
    std::lock_guard lock(r.lock);
    if (r.listed) return;
  }
  std::lock_guard listing(r.listing);
  std::vector<std::shared_ptr<MidiDriver>> drivers;
  {
    std::lock_guard lock(r.lock);
    if (r.listed) return;  // another thread listed meanwhile
    drivers = r.drivers;
  }
  Lists lists = ListDrivers(drivers);
  std::lock_guard lock(r.lock);
  r.outputs = std::move(lists.outputs);
  r.inputs = std::move(lists.inputs);
  r.listed = true;
}

// Looks the device up under the lock and hands back a copy, so that opening, which may take a
// while in a driver, runs without the lock. `relists` gets the count the entry belongs to.
std::optional<DeviceEntry> Find(bool output, int device, uint64_t* relists = nullptr) {
  Registry& r = TheRegistry();
  EnsureListed(r);
  std::lock_guard lock(r.lock);
  if (relists != nullptr) *relists = r.relists;
  if (device == -1) device = 0;
  const auto& list = output ? r.outputs : r.inputs;
  if (device < 0 || static_cast<size_t>(device) >= list.size()) return std::nullopt;
  const DeviceEntry& entry = list[static_cast<size_t>(device)];
  if (entry.index < 0) return std::nullopt;
  return entry;
}

int Count(bool output) {
  Registry& r = TheRegistry();
  EnsureListed(r);
  std::lock_guard lock(r.lock);
  return static_cast<int>((output ? r.outputs : r.inputs).size());
}

// The device's name, also when it is gone (the settings may name it).
std::string Name(bool output, int device) {
  Registry& r = TheRegistry();
  EnsureListed(r);
  std::lock_guard lock(r.lock);
  if (device == -1) device = 0;
  const auto& list = output ? r.outputs : r.inputs;
  if (device < 0 || static_cast<size_t>(device) >= list.size()) return {};
  return list[static_cast<size_t>(device)].name;
}

// Whether the drivers' lists are still those an entry found at `relists` was taken from; false
// also while a refresh lists, which it then waits out.
bool StillListed(Registry& r, uint64_t relists) {
  {
    std::lock_guard lock(r.lock);
    if (r.relists == relists && relists % 2 == 0) return true;
  }
  std::lock_guard listing(r.listing);
  return false;
}

// Opens through `open(entry)` until the device opened is the one the number names now.
template <typename Device, typename Open>
std::unique_ptr<Device> OpenListed(bool output, int device, Open open) {
  Registry& r = TheRegistry();
  for (;;) {
    uint64_t relists = 0;
    const auto entry = Find(output, device, &relists);
    if (!entry) return nullptr;
    auto opened = open(*entry);
    if (StillListed(r, relists)) return opened;
  }
}

}  // namespace

void MidiRegistry::Install(std::vector<std::shared_ptr<MidiDriver>> drivers) {
  Registry& r = TheRegistry();
  std::vector<std::shared_ptr<MidiDriver>> replaced;
  {
    std::lock_guard listing(r.listing);
    std::lock_guard lock(r.lock);
    r.relists += 2;
    replaced = std::exchange(r.drivers, std::move(drivers));
    r.listed = false;
    r.outputs.clear();
    r.inputs.clear();
  }
  // Outside the locks: a watch's thread may be in its callback, which the caller may have made
  // wait for the registry.
  for (const auto& driver : replaced) driver->StopWatching();
}

namespace {

std::vector<std::shared_ptr<MidiDriver>> InstalledDrivers() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.lock);
  return r.drivers;
}

}  // namespace

bool MidiRegistry::Watch(std::function<void()> on_change) {
  bool every_driver_tells = true;
  for (const auto& driver : InstalledDrivers())
    every_driver_tells = driver->StartWatching(on_change) && every_driver_tells;
  return every_driver_tells;
}

void MidiRegistry::Unwatch() {
  for (const auto& driver : InstalledDrivers()) driver->StopWatching();
}

bool MidiRegistry::Refresh() {
  Registry& r = TheRegistry();
  EnsureListed(r);
  std::lock_guard listing(r.listing);
  std::vector<std::shared_ptr<MidiDriver>> drivers;
  {
    std::lock_guard lock(r.lock);
    drivers = r.drivers;
    ++r.relists;  // odd: indexes taken before may name other devices from now on
  }
  const Lists lists = ListDrivers(drivers);
  std::lock_guard lock(r.lock);
  ++r.relists;
  const bool outputs_changed = Merge(r.outputs, lists.outputs);
  const bool inputs_changed = Merge(r.inputs, lists.inputs);
  return outputs_changed || inputs_changed;
}

int MidiRegistry::OutputCount() {
  return Count(true);
}

int MidiRegistry::InputCount() {
  return Count(false);
}

bool MidiRegistry::OutputPresent(int device) {
  return Find(true, device).has_value();
}

bool MidiRegistry::InputPresent(int device) {
  return Find(false, device).has_value();
}

std::string MidiRegistry::OutputName(int device) {
  return Name(true, device);
}

std::string MidiRegistry::InputName(int device) {
  return Name(false, device);
}

std::unique_ptr<MidiOut> MidiRegistry::OpenOutput(int device, MidiOutEvents events) {
  // The owner's events come only with the device that stays open.
  auto opened = OpenListed<MidiOutDevice>(
      true, device, [](const DeviceEntry& entry) { return entry.driver->OpenOutput(entry.index); });
  if (!opened) return nullptr;
  return std::make_unique<MidiOut>(std::move(opened), std::move(events));
}

std::unique_ptr<MidiInDevice> MidiRegistry::OpenInput(int device, MidiInListener* listener) {
  return OpenListed<MidiInDevice>(false, device, [listener](const DeviceEntry& entry) {
    return entry.driver->OpenInput(entry.index, listener);
  });
}

}  // namespace tremolynx::platform
