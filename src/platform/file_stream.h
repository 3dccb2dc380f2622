#pragma once

#include <cstdint>
#include <string>

#include "platform/stream.h"

namespace tremolynx {

class FileOpenError : public StreamError {
 public:
  using StreamError::StreamError;
};

class FileCreateError : public StreamError {
 public:
  using StreamError::StreamError;
};

// A stream over a named file. Opening names the file and the system's reason on failure.
// Opened to read or change, it must be a regular file: a directory, FIFO, device or socket is
// refused without waiting on it. Linux has no sharing modes, so the sharing bits of a mode are
// accepted and have no effect. One thread at a time.
class FileStream : public Stream {
 public:
  // Open modes: the access bits, optionally with a sharing bit, or kCreate alone.
  static constexpr uint16_t kOpenRead = 0x0000;
  static constexpr uint16_t kOpenWrite = 0x0001;
  static constexpr uint16_t kOpenReadWrite = 0x0002;
  static constexpr uint16_t kShareExclusive = 0x0010;
  static constexpr uint16_t kShareDenyWrite = 0x0020;
  static constexpr uint16_t kShareDenyNone = 0x0040;
  // Creates the file, or empties an existing one, for reading and writing.
  static constexpr uint16_t kCreate = 0xFFFF;

  // Raises FileCreateError for kCreate, FileOpenError otherwise.
  FileStream(const std::string& file_name, uint16_t mode);
  ~FileStream() override;

  std::size_t Read(std::span<uint8_t> buffer) override;
  std::size_t Write(std::span<const uint8_t> buffer) override;
  // Origins other than kFromCurrent and kFromEnd seek from the beginning.
  int64_t Seek(int64_t offset, int origin) override;
  // The file's size as the system reports it, without moving.
  int64_t Size() override;

 private:
  int handle_ = -1;
};

}  // namespace tremolynx
