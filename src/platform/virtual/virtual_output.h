#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tremolynx::platform {

// An output device that exists only in this process: it records every message it is sent, with
// the monotonic time it arrived, so that tests and benchmarks can see exactly what the system
// played: short messages in one list, whole system messages (LongMessage) in another.
// Thread-safe.
class VirtualOutput {
 public:
  using Bytes = std::array<uint8_t, 3>;
  struct Message {
    std::chrono::steady_clock::time_point time;
    Bytes data;
  };
  struct LongMessage {
    std::chrono::steady_clock::time_point time;
    std::vector<uint8_t> data;
  };

  // `reserve` messages are recorded without allocating.
  explicit VirtualOutput(std::string name, size_t reserve = 1 << 16);

  const std::string& Name() const { return name_; }

  std::vector<Message> Messages() const;
  // The messages' bytes alone, the usual thing to compare.
  std::vector<Bytes> Sent() const;
  size_t MessageCount() const;
  // The system messages sent whole, in the order they came.
  std::vector<LongMessage> LongMessages() const;
  size_t LongMessageCount() const;
  // Forgets the recorded messages, short and long (keeping the reserved room).
  void Clear();

  // Opening fails while set, as for a device that is busy or gone.
  void SetFailOpen(bool fail);
  // Opening throws std::runtime_error while set, as a driver library does when its system call
  // fails half-way.
  void SetThrowOnOpen(bool fail);
  bool IsOpen() const;
  int OpenCount() const;
  int ResetCount() const;

  // Driver side. TryOpen is false, or throws, when the test asks for a failing device.
  bool TryOpen();
  void Close();
  void Record(uint32_t message) noexcept;
  // Allocates: only tests and benchmarks send long messages here.
  void RecordLong(std::span<const uint8_t> bytes) noexcept;
  void RecordReset() noexcept;

 private:
  const std::string name_;
  mutable std::mutex lock_;
  std::vector<Message> messages_;
  std::vector<LongMessage> long_messages_;
  bool fail_open_ = false;
  bool throw_on_open_ = false;
  bool open_ = false;
  int open_count_ = 0;
  int reset_count_ = 0;
};

}  // namespace tremolynx::platform
