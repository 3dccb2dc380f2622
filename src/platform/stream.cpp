/*
 * Builds sizing and all-or-error transfers on the virtual Read, Write and Seek that a concrete
 * stream supplies.
 */
#include "platform/stream.h"

namespace tremolynx {

const uint8_t* Stream::ReadInPlace(std::size_t) {
  return nullptr;
}

int64_t Stream::Size() {
  const int64_t position = Seek(0, kFromCurrent);
  const int64_t size = Seek(0, kFromEnd);
  Seek(position, kFromBeginning);
  return size;
}

int64_t Stream::Remaining() {
  const int64_t position = Position();
  const int64_t size = Size();
  // Position 10 in a stream of 4 bytes gives 0, not -6; a failed Seek (-1) also counts as nothing
  // left.
  return position < 0 || size <= position ? 0 : size - position;
}

void Stream::ReadBuffer(std::span<uint8_t> buffer) {
  if (Read(buffer) != buffer.size()) throw ReadError("Stream read error");
}

void Stream::WriteBuffer(std::span<const uint8_t> buffer) {
  if (Write(buffer) != buffer.size()) throw WriteError("Stream write error");
}

}  // namespace tremolynx
