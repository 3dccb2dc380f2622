#include "midi/riff_file_stream.h"

#include <memory>

#include "platform/file_stream.h"

namespace tremolynx {
namespace {

std::unique_ptr<TStream> OpenRiffFile(const std::string& fileName, uint16_t mode) {
  try {
    return std::make_unique<TFileStream>(fileName, mode);
  } catch (const EFCreateError&) {
    throw EFCreateError("Unable to create " + fileName);
  } catch (const EFOpenError&) {
    throw EFOpenError(TRiffFileStream::OpenErrorText(fileName));
  }
}

}  // namespace

std::string TRiffFileStream::OpenErrorText(const std::string& fileName) {
  return "Unable to open " + fileName;
}

TRiffFileStream::TRiffFileStream(const std::string& fileName, uint16_t mode)
    : TRiffStream(OpenRiffFile(fileName, mode)) {
}

}  // namespace tremolynx
