#pragma once

#include <cstdint>
#include <string>

#include "midi/riff_stream.h"

namespace tremolynx {

// A TRiffStream opened on a named file with a TFileStream open mode. Raises EFOpenError
// "Unable to open <file>" or, for TFileStream::kCreate, EFCreateError "Unable to create <file>".
// Used by the one thread that reads the file.
class TRiffFileStream : public TRiffStream {
 public:
  TRiffFileStream(const std::string& fileName, uint16_t mode);

  // The EFOpenError message for fileName, also used where a RIFF file is read whole.
  static std::string OpenErrorText(const std::string& fileName);
};

}  // namespace tremolynx
