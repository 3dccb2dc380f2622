#include "platform/custom_memory_stream.h"

#include <algorithm>
#include <cstring>

namespace tremolynx {

TCustomMemoryStream::TCustomMemoryStream(std::span<const uint8_t> bytes) {
  SetPointer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TCustomMemoryStream::SetPointer(const uint8_t* memory, int64_t size) {
  FMemory = memory;
  FSize = size;
}

std::size_t TCustomMemoryStream::Read(std::span<uint8_t> buffer) {
  if (FPosition >= FSize) return 0;
  const auto count = static_cast<std::size_t>(
      std::min<uint64_t>(buffer.size(), static_cast<uint64_t>(FSize - FPosition)));
  if (count > 0) std::memcpy(buffer.data(), FMemory + FPosition, count);
  FPosition += static_cast<int64_t>(count);
  return count;
}

const uint8_t* TCustomMemoryStream::ReadInPlace(std::size_t count) {
  if (FMemory == nullptr || FPosition > FSize || count > static_cast<uint64_t>(FSize - FPosition))
    return nullptr;
  const uint8_t* bytes = FMemory + FPosition;
  FPosition += static_cast<int64_t>(count);
  return bytes;
}

std::size_t TCustomMemoryStream::Write(std::span<const uint8_t>) {
  return 0;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, int origin) {
  int64_t base = 0;
  if (origin == kFromCurrent) base = FPosition;
  if (origin == kFromEnd) base = FSize;
  // A target below 0 (or one that would overflow) is refused; the position stays.
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  FPosition = target;
  return FPosition;
}

}  // namespace tremolynx
