/*
 * Reads a borrowed memory block through one position that Read, ReadInPlace and Seek share. That
 * position may lie past the end, so both reads compare it with the size before they subtract.
 * SetPointer swaps the block but leaves the position alone, so a smaller block can put it beyond
 * the end.
 */
#include "platform/custom_memory_stream.h"

#include <algorithm>
#include <cstring>

namespace tremolynx {

CustomMemoryStream::CustomMemoryStream(std::span<const uint8_t> bytes) {
  SetPointer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void CustomMemoryStream::SetPointer(const uint8_t* memory, int64_t size) {
  memory_ = memory;
  size_ = size;
}

std::size_t CustomMemoryStream::Read(std::span<uint8_t> buffer) {
  if (position_ >= size_) return 0;
  // With size 10, position 6 and a buffer of 8, min(8, 4) copies 4 bytes and the position ends at
  // 10.
  const auto count = static_cast<std::size_t>(
      std::min<uint64_t>(buffer.size(), static_cast<uint64_t>(size_ - position_)));
  if (count > 0) std::memcpy(buffer.data(), memory_ + position_, count);
  position_ += static_cast<int64_t>(count);
  return count;
}

const uint8_t* CustomMemoryStream::ReadInPlace(std::size_t count) {
  // All or nothing, unlike Read: when too few bytes remain the position stays put.
  if (memory_ == nullptr || position_ > size_ || count > static_cast<uint64_t>(size_ - position_))
    return nullptr;
  const uint8_t* bytes = memory_ + position_;
  position_ += static_cast<int64_t>(count);
  return bytes;
}

std::size_t CustomMemoryStream::Write(std::span<const uint8_t>) {
  return 0;
}

int64_t CustomMemoryStream::Seek(int64_t offset, int origin) {
  int64_t base = 0;
  if (origin == kFromCurrent) base = position_;
  if (origin == kFromEnd) base = size_;
  // A target below 0 (or one that would overflow) is refused; the position stays.
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  position_ = target;
  return position_;
}

}  // namespace tremolynx
