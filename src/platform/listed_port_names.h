#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tremolynx::platform {

// The port names of a bus driver's last lists, by which it opens the device at an index of them:
// ports come and go, so a driver opens by name, not by the bus's own numbering. Thread-safe.
class ListedPortNames {
 public:
  // Keeps `names` as the list of outputs (inputs) and hands them back.
  std::vector<std::string> KeepOutputs(std::vector<std::string> names) {
    return Keep(outputs_, std::move(names));
  }
  std::vector<std::string> KeepInputs(std::vector<std::string> names) {
    return Keep(inputs_, std::move(names));
  }
  // The name at `index` of the last list; nothing for an index out of it.
  std::optional<std::string> Output(int index) const { return At(outputs_, index); }
  std::optional<std::string> Input(int index) const { return At(inputs_, index); }

 private:
  std::vector<std::string> Keep(std::vector<std::string>& list, std::vector<std::string> names) {
    std::lock_guard lock(lock_);
    list = std::move(names);
    return list;
  }
  std::optional<std::string> At(const std::vector<std::string>& list, int index) const {
    std::lock_guard lock(lock_);
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return std::nullopt;
    return list[static_cast<size_t>(index)];
  }

  mutable std::mutex lock_;
  std::vector<std::string> outputs_;
  std::vector<std::string> inputs_;
};

}  // namespace tremolynx::platform
