#pragma once

#include <cstdint>
#include <span>

#include "platform/stream.h"

namespace tremolynx {

// A stream over one block of memory that it does not own, with the usual Memory, Size and
// Position. Constructed on a byte span it is a read-only view (Write moves nothing); derived
// streams that own and grow their block set it with SetPointer and override Write. One thread.
class CustomMemoryStream : public Stream {
 public:
  CustomMemoryStream() = default;
  explicit CustomMemoryStream(std::span<const uint8_t> bytes);

  const uint8_t* Memory() const { return memory_; }

  std::size_t Read(std::span<uint8_t> buffer) override;
  // nullptr when fewer than count bytes remain.
  const uint8_t* ReadInPlace(std::size_t count) override;
  std::size_t Write(std::span<const uint8_t> buffer) override;
  // Any position from 0 up is valid, also beyond the end; a read there reads nothing.
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override { return size_; }

 protected:
  void SetPointer(const uint8_t* memory, int64_t size);
  int64_t CurrentPosition() const { return position_; }

 private:
  const uint8_t* memory_ = nullptr;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

}  // namespace tremolynx
