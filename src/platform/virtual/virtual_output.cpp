/*
 * Records what a driver plays into it and lets tests read it back or make opening fail. The driver
 * side opens, records and closes, while the test side takes copies, all under one lock, so a test
 * can go through a result while more messages arrive. Opens and resets are only counted, so their
 * place among the messages is not kept.
 */
#include "platform/virtual/virtual_output.h"

#include <new>
#include <stdexcept>
#include <utility>

namespace tremolynx::platform {

VirtualOutput::VirtualOutput(std::string name, size_t reserve) : name_(std::move(name)) {
  // Room for short messages only; with the default of 1 << 16 the first 65536 are stored without
  // the list growing.
  messages_.reserve(reserve);
}

std::vector<VirtualOutput::Message> VirtualOutput::Messages() const {
  std::lock_guard lock(lock_);
  return messages_;
}

std::vector<VirtualOutput::Bytes> VirtualOutput::Sent() const {
  std::lock_guard lock(lock_);
  std::vector<Bytes> sent;
  sent.reserve(messages_.size());
  for (const auto& message : messages_) sent.push_back(message.data);
  return sent;
}

size_t VirtualOutput::MessageCount() const {
  std::lock_guard lock(lock_);
  return messages_.size();
}

std::vector<VirtualOutput::LongMessage> VirtualOutput::LongMessages() const {
  std::lock_guard lock(lock_);
  return long_messages_;
}

size_t VirtualOutput::LongMessageCount() const {
  std::lock_guard lock(lock_);
  return long_messages_.size();
}

void VirtualOutput::Clear() {
  std::lock_guard lock(lock_);
  // clear() keeps the vector's capacity, so the reserved room need not be allocated again. The
  // open state and both counts stay as they are.
  messages_.clear();
  long_messages_.clear();
}

void VirtualOutput::SetFailOpen(bool fail) {
  std::lock_guard lock(lock_);
  fail_open_ = fail;
}

void VirtualOutput::SetThrowOnOpen(bool fail) {
  std::lock_guard lock(lock_);
  throw_on_open_ = fail;
}

bool VirtualOutput::IsOpen() const {
  std::lock_guard lock(lock_);
  return open_;
}

int VirtualOutput::OpenCount() const {
  std::lock_guard lock(lock_);
  return open_count_;
}

int VirtualOutput::ResetCount() const {
  std::lock_guard lock(lock_);
  return reset_count_;
}

bool VirtualOutput::TryOpen() {
  std::lock_guard lock(lock_);
  // Checked first, so throwing wins when both failures are set. Neither failure changes the open
  // state or the count, which therefore holds successful opens only.
  if (throw_on_open_) throw std::runtime_error(name_ + ": the driver failed while opening");
  if (fail_open_) return false;
  open_ = true;
  ++open_count_;
  return true;
}

void VirtualOutput::Close() {
  std::lock_guard lock(lock_);
  open_ = false;
}

void VirtualOutput::Record(uint32_t message) noexcept {
  // Taken before the lock, so that waiting for a reader does not make the message look late.
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(lock_);
  // Unpacks from the lowest byte up: 0x643C90 becomes 0x90, 0x3C, 0x64. The top byte is dropped,
  // and three bytes are stored even for a shorter message.
  messages_.push_back({now,
                       {static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                        static_cast<uint8_t>(message >> 16)}});
}

void VirtualOutput::RecordLong(std::span<const uint8_t> bytes) noexcept {
  const auto now = std::chrono::steady_clock::now();
  try {
    // Copied before locking, which keeps this allocation out of the time the lock is held. Running
    // out of memory must be caught here, as an exception leaving a noexcept function ends the
    // program.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    std::lock_guard lock(lock_);
    long_messages_.push_back({now, std::move(data)});
  } catch (const std::bad_alloc&) {
    // A device drops what it cannot take; so does this one.
  }
}

void VirtualOutput::RecordReset() noexcept {
  std::lock_guard lock(lock_);
  ++reset_count_;
}

}  // namespace tremolynx::platform
