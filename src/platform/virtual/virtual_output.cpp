#include "platform/virtual/virtual_output.h"

#include <stdexcept>
#include <utility>

namespace tremolynx::platform {

VirtualOutput::VirtualOutput(std::string name, size_t reserve) : FName(std::move(name)) {
  FMessages.reserve(reserve);
}

std::vector<VirtualOutput::Message> VirtualOutput::Messages() const {
  std::lock_guard lock(FLock);
  return FMessages;
}

std::vector<VirtualOutput::Bytes> VirtualOutput::Sent() const {
  std::lock_guard lock(FLock);
  std::vector<Bytes> sent;
  sent.reserve(FMessages.size());
  for (const auto& message : FMessages) sent.push_back(message.Data);
  return sent;
}

size_t VirtualOutput::MessageCount() const {
  std::lock_guard lock(FLock);
  return FMessages.size();
}

void VirtualOutput::Clear() {
  std::lock_guard lock(FLock);
  FMessages.clear();
}

void VirtualOutput::SetFailOpen(bool fail) {
  std::lock_guard lock(FLock);
  FFailOpen = fail;
}

void VirtualOutput::SetThrowOnOpen(bool fail) {
  std::lock_guard lock(FLock);
  FThrowOnOpen = fail;
}

bool VirtualOutput::IsOpen() const {
  std::lock_guard lock(FLock);
  return FOpen;
}

int VirtualOutput::OpenCount() const {
  std::lock_guard lock(FLock);
  return FOpenCount;
}

int VirtualOutput::ResetCount() const {
  std::lock_guard lock(FLock);
  return FResetCount;
}

bool VirtualOutput::TryOpen() {
  std::lock_guard lock(FLock);
  if (FThrowOnOpen) throw std::runtime_error(FName + ": the driver failed while opening");
  if (FFailOpen) return false;
  FOpen = true;
  ++FOpenCount;
  return true;
}

void VirtualOutput::Close() {
  std::lock_guard lock(FLock);
  FOpen = false;
}

void VirtualOutput::Record(uint32_t message) noexcept {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(FLock);
  FMessages.push_back({now,
                       {static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                        static_cast<uint8_t>(message >> 16)}});
}

void VirtualOutput::RecordReset() noexcept {
  std::lock_guard lock(FLock);
  ++FResetCount;
}

}  // namespace tremolynx::platform
