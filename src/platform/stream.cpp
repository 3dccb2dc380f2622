#include "platform/stream.h"

namespace tremolynx {

const uint8_t* TStream::ReadInPlace(std::size_t) {
  return nullptr;
}

int64_t TStream::Size() {
  const int64_t position = Seek(0, kFromCurrent);
  const int64_t size = Seek(0, kFromEnd);
  Seek(position, kFromBeginning);
  return size;
}

int64_t TStream::Remaining() {
  const int64_t position = Position();
  const int64_t size = Size();
  return position < 0 || size <= position ? 0 : size - position;
}

void TStream::ReadBuffer(std::span<uint8_t> buffer) {
  if (Read(buffer) != buffer.size()) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(std::span<const uint8_t> buffer) {
  if (Write(buffer) != buffer.size()) throw EWriteError("Stream write error");
}

}  // namespace tremolynx
