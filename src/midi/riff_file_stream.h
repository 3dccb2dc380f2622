#pragma once

#include <cstdint>
#include <string>

#include "midi/riff_stream.h"

namespace tremolynx {

// A RiffStream opened on a named file with a FileStream open mode. Raises FileOpenError
// "Unable to open <file>" or, for FileStream::kCreate, FileCreateError "Unable to create <file>".
// Used by the one thread that reads the file.
class RiffFileStream : public RiffStream {
 public:
  RiffFileStream(const std::string& file_name, uint16_t mode);

  // The FileOpenError message for fileName, also used where a RIFF file is read whole.
  static std::string OpenErrorText(const std::string& file_name);
};

}  // namespace tremolynx
