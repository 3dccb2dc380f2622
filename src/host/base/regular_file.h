#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string_view>

namespace tremolynx {

// A file descriptor opened only on a regular file, without ever waiting. Opening a FIFO that has
// no writer (or no reader) blocks, and so do some devices: a path from outside (a setting, a
// movie's argument, the log beside the executable) must never be able to hold the program. The
// path's type is checked before it is opened, the open is non-blocking, and the opened object's
// type is checked again, so a path swapped between the check and the open is still refused.
//
// Threads: any; one object belongs to one thread at a time.
class RegularFile {
 public:
  RegularFile() = default;
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // Opens `path` with the open(2) `flags` through platform::OpenRegularFile. False when the path
  // cannot be opened or is not a regular file; ErrorString says which.
  bool Open(const QString& path, int flags, int mode = 0644);
  void Close();

  // Whether the last Open failed because nothing is at the path.
  bool NotFound() const { return not_found_; }
  const QString& ErrorString() const { return error_; }

  // The file's size now, or -1 when it cannot be learnt.
  qint64 Size() const;
  // The whole file, or nothing when it holds more than `max_bytes` or cannot be read.
  std::optional<QByteArray> ReadAll(qint64 max_bytes);
  bool WriteAll(std::string_view bytes);

 private:
  bool Failed(int error);
  bool NotRegular();

  int handle_ = -1;
  bool not_found_ = false;
  QString error_;
};

}  // namespace tremolynx
