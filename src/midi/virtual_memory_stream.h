#pragma once

#include <cstdint>
#include <span>

#include "platform/custom_memory_stream.h"
#include "platform/exception.h"

namespace tremolynx {

class VirtualMemoryError : public Exception {
 public:
  using Exception::Exception;
};

// A memory stream on an address range reserved once at creation and committed piece by piece
// as the stream grows, so Memory never moves and growing never copies. Committed memory reads
// as zero the first time; shrinking gives the whole pages beyond the new size back. A stream
// that ends with little committed leaves its range, zeroed, to the next stream of its capacity
// (a few are kept process-wide, under a lock, so streams may be made and freed on any thread).
// Not locked otherwise: one thread changes a stream, and readers of its memory must not overlap
// a change.
class VirtualMemoryStream : public CustomMemoryStream {
 public:
  // Reserves capacity bytes and commits the first initialSize of them. Raises VirtualMemoryError
  // when the system refuses the address range or the memory.
  VirtualMemoryStream(int32_t capacity, int32_t initial_size);
  ~VirtualMemoryStream() override;

  uint8_t* Memory() { return reserved_; }
  const uint8_t* Memory() const { return reserved_; }
  int32_t Capacity() const { return capacity_; }
  int32_t CommitStep() const { return kCommitStep; }

  // Grows by at least CommitStep bytes (never beyond Capacity) or shrinks to exactly the new
  // size; "Size exceeds capacity" leaves the stream unchanged. Position is not changed.
  void SetSize(int64_t new_size);
  // Grows the stream when the bytes reach beyond its size.
  std::size_t Write(std::span<const uint8_t> buffer) override;

 private:
  static constexpr int32_t kCommitStep = 1024;

  void CommitUpTo(int64_t end);
  void ReleaseFrom(int64_t end, int64_t old_size);

  uint8_t* reserved_ = nullptr;
  int32_t capacity_ = 0;
  // Bytes from Memory on that are readable and writable, a whole number of pages; every byte
  // between Size and committed_ is zero.
  int64_t committed_ = 0;
};

}  // namespace tremolynx
