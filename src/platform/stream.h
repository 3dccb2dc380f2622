#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/exception.h"

namespace tremolynx {

// Errors of the stream framework: a short read or write, a file that cannot be opened.
class StreamError : public Exception {
 public:
  using Exception::Exception;
};

class ReadError : public StreamError {
 public:
  using StreamError::StreamError;
};

class WriteError : public StreamError {
 public:
  using StreamError::StreamError;
};

// A seekable byte stream: the one interface through which the MIDI file reader and writer see
// files, memory and RIFF chunks. Read and Write report short counts; ReadBuffer and WriteBuffer
// raise on a short count. A stream is used by one thread at a time.
class Stream {
 public:
  // Seek origins.
  static constexpr int kFromBeginning = 0;
  static constexpr int kFromCurrent = 1;
  static constexpr int kFromEnd = 2;

  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  virtual ~Stream() = default;

  // Returns the number of bytes read (0 at the end or on failure).
  virtual std::size_t Read(std::span<uint8_t> buffer) = 0;
  // Returns the number of bytes written (0 on failure).
  virtual std::size_t Write(std::span<const uint8_t> buffer) = 0;
  // Returns the new position, or -1 when the target is not a valid position (the stream then
  // stays where it was).
  virtual int64_t Seek(int64_t offset, int origin) = 0;

  // The next `count` bytes in place where the stream keeps them in memory, moving past them; else
  // nullptr and nothing moves, and the caller reads them into memory of its own. The bytes stay
  // valid while that memory is neither changed nor freed: a reader parses them before it writes.
  virtual const uint8_t* ReadInPlace(std::size_t count);

  int64_t Position() { return Seek(0, kFromCurrent); }
  void SetPosition(int64_t position) { Seek(position, kFromBeginning); }
  // Found by seeking to the end and back.
  virtual int64_t Size();
  // Bytes between the position and the end; 0 when the position is at or beyond the end.
  int64_t Remaining();

  // Raise ReadError ("Stream read error") or WriteError ("Stream write error") when fewer
  // bytes than asked for could be moved.
  void ReadBuffer(std::span<uint8_t> buffer);
  void WriteBuffer(std::span<const uint8_t> buffer);
};

}  // namespace tremolynx
